#pragma once
// Test tables write ESC as "␛" and BEL as "␇", so that a following hex digit cannot be
// swallowed by a "\x1b" escape; t() turns them into the real bytes.
#include <string>
#include <string_view>

namespace tasven::test {

inline std::string t(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    if (s.substr(i, 3) == "␛") {
      out += '\x1b';
      i += 3;
    } else if (s.substr(i, 3) == "␇") {
      out += '\x07';
      i += 3;
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace tasven::test
