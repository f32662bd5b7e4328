// tasven-screen-reader: plays a pane's output on an emulated screen and writes back the lines
// it shows (util/screen_play.h has the request and the answer). Started by the program for
// each reading; exits 2 on a request it cannot read, 1 when its answer could not be written.
#include <unistd.h>

#include <cstdint>
#include <string_view>

#include "core/file_io.h"
#include "util/screen_play.h"

int main() {
  // Output can keep the emulator busy for good: the reader ends itself even when whoever started it
  // does not.
  ::alarm(static_cast<unsigned>(tasven::util::kReaderOwnLimit.count()));
  auto request = tasven::core::read_fd_bytes(0, SIZE_MAX - 1);
  if (!request) return 2;
  const auto answer = tasven::util::play_screen_request(
      std::string_view(reinterpret_cast<const char*>(request->data()), request->size()));
  if (!answer) return 2;
  return tasven::core::write_all(1, *answer) ? 0 : 1;
}
