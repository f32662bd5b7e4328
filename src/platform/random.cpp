/*
 * Turns bytes from the kernel's getrandom into lower-case hex text, first filling a raw buffer and
 * then encoding it. A request for zero bytes gives an empty string without a system call.
 */
#include "platform/random.h"

#include <sys/random.h>

#include <cerrno>
#include <vector>

#include "platform/os_error.h"

namespace tasven::platform {

Expected<std::string> random_hex(size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  size_t got = 0;
  while (got < bytes) {
    ssize_t n = ::getrandom(raw.data() + got, bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("getrandom: " + last_os_error());
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes * 2);
  for (unsigned char b : raw) {
    // The high half goes first: byte 0x3A gives "3a".
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

}  // namespace tasven::platform
