#pragma once
#include <string_view>

namespace tasven::util {

// A C string ends at its first NUL, so a name holding one would reach the file system cut
// short, after every check had looked at the whole name.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// A line feed or an escape in a file name garbles every listing that shows it.
inline bool has_control_char(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

}  // namespace tasven::util
