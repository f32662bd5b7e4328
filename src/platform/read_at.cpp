/*
 * Fills a buffer from a file offset by repeated pread calls.
 */
#include "platform/read_at.h"

#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace tasven::platform {

Expected<std::size_t> read_at(int fd, std::uint64_t offset, std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    // With 100 bytes wanted at offset 500 and 60 read, the next round asks for 40 at 560.
    ssize_t n = ::pread(fd, into.data() + got, into.size() - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace tasven::platform
