#include "util/json_text.h"

#include <cstdint>
#include <cstring>

namespace tasven::util {

namespace {

// Whether any of the eight bytes in `w` is a control character, '"' or '\\'.
inline bool needs_escape(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t high = 0x8080808080808080ull;
  // A byte below 0x20; bytes with the high bit set (UTF-8) never count.
  uint64_t below = (w - ones * 0x20) & ~w & high;
  uint64_t quote = w ^ (ones * '"');
  uint64_t slash = w ^ (ones * '\\');
  uint64_t is_quote = (quote - ones) & ~quote & high;
  uint64_t is_slash = (slash - ones) & ~slash & high;
  return (below | is_quote | is_slash) != 0;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* data = text.data();
  const size_t size = text.size();
  size_t run = 0;  // start of the current run of bytes copied as they are
  size_t i = 0;
  while (i < size) {
    // Skip eight bytes at a time while none of them needs escaping.
    while (i + 8 <= size) {
      uint64_t w;
      std::memcpy(&w, data + i, 8);
      if (needs_escape(w)) break;
      i += 8;
    }
    if (i >= size) break;
    unsigned char c = static_cast<unsigned char>(data[i]);
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(data + run, i - run);
    run = ++i;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default: {
        const char esc[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
        out.append(esc, 6);
      }
    }
  }
  out.append(data + run, size - run);
  out.push_back('"');
}

}  // namespace tasven::util
