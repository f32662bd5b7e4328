#pragma once
// Captures what the process writes to descriptor 2 (the program's diagnostics go there
// with write(), so redirecting std::cerr would not see them).
#include <string>
#include <thread>

namespace tasven::test {

// Everything readable from `fd` until end of file.
std::string read_all(int fd);

class StderrCapture {
 public:
  StderrCapture();   // from here on, descriptor 2 is a pipe that a thread drains
  ~StderrCapture();  // restores descriptor 2 if finish() was not called
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Restores descriptor 2 and gives everything written since the start.
  std::string finish();

 private:
  int saved_ = -1;
  int read_fd_ = -1;
  std::thread reader_;
  std::string text_;
  bool done_ = false;
};

}  // namespace tasven::test
