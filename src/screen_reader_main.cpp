// tasven-screen-reader: plays a pane's output on an emulated screen and writes back the lines
// it shows (util/screen_play.h has the request and the answer). Started by the program for
// each reading; exits 2 on a request it cannot read, 1 when its answer could not be written.
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "util/screen_play.h"

namespace {

bool read_all(int fd, std::string& out) {
  char chunk[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(chunk, static_cast<size_t>(n));
  }
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

int main() {
  std::string request;
  if (!read_all(0, request)) return 2;
  const auto answer = tasven::util::play_screen_request(request);
  if (!answer) return 2;
  return write_all(1, *answer) ? 0 : 1;
}
