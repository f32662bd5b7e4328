#pragma once
#include <string_view>

namespace tasven::util {

// A C string ends at its first NUL, so a name holding one would reach the file system cut
// short, after every check had looked at the whole name.
inline bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

}  // namespace tasven::util
