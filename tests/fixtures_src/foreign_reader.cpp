// Stands in for a screen reader that another user put where the program looks for its own:
// each start appends one line to the file named by TASVEN_FOREIGN_READER_RUNS, so a test can
// count how often the program ran it. It answers nothing and fails, as a reader that cannot
// read its request does.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

int main() {
  if (const char* runs = std::getenv("TASVEN_FOREIGN_READER_RUNS")) {
    int fd = ::open(runs, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
      (void)::write(fd, "ran\n", 4);
      ::close(fd);
    }
  }
  return 2;
}
