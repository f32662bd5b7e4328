#pragma once
// Unicode white space (the White_Space property) in UTF-8 text.
#include <cstddef>
#include <string_view>

namespace tasven::util {

// The length in bytes of the white-space character at `i`, or 0 when there is none.
inline size_t space_at(std::string_view text, size_t i) {
  static constexpr std::string_view kMultiByte[] = {
      "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
      "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000"};
  unsigned char c = static_cast<unsigned char>(text[i]);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c < 0x80) return 0;
  for (auto s : kMultiByte)
    if (text.substr(i, s.size()) == s) return s.size();
  return 0;
}

// The text without its trailing white space.
inline std::string_view trim_end(std::string_view text) {
  for (;;) {
    if (text.empty()) return text;
    // A white-space character ends the text when its bytes start at one of the last three
    // positions and reach the end.
    size_t cut = 0;
    for (size_t back = 1; back <= 3 && back <= text.size(); ++back) {
      size_t at = text.size() - back;
      if (space_at(text, at) == back) {
        cut = back;
        break;
      }
    }
    if (cut == 0) return text;
    text.remove_suffix(cut);
  }
}

}  // namespace tasven::util
