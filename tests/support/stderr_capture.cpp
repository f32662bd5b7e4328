#include "support/stderr_capture.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace tasven::test {

std::string read_all(int fd) {
  std::string text;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

StderrCapture::StderrCapture() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe2 failed";
    done_ = true;
    return;
  }
  saved_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
  read_fd_ = fds[0];
  // Drained by a thread so that a long output cannot fill the pipe and block the writer.
  reader_ = std::thread([this] {
    text_ = read_all(read_fd_);
  });
}

StderrCapture::~StderrCapture() { finish(); }

std::string StderrCapture::finish() {
  if (done_) return text_;
  done_ = true;
  // Putting the old descriptor back drops the last write end, so the reader sees EOF.
  ::dup2(saved_, STDERR_FILENO);
  ::close(saved_);
  reader_.join();
  ::close(read_fd_);
  return text_;
}

}  // namespace tasven::test
