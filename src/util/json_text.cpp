#include "util/json_text.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace tasven::util {

namespace {

// One bit (the high bit of its byte) for each of the eight bytes in `w` that is a control
// character, '"' or '\\'. The lowest byte that counts is always marked exactly; a borrow can
// only mark bytes above one that counts.
inline uint64_t escape_bits(uint64_t w) {
  constexpr uint64_t ones = 0x0101010101010101ull;
  constexpr uint64_t high = 0x8080808080808080ull;
  // A byte below 0x20; bytes with the high bit set (UTF-8) never count.
  uint64_t below = (w - ones * 0x20) & ~w & high;
  uint64_t quote = w ^ (ones * '"');
  uint64_t slash = w ^ (ones * '\\');
  uint64_t is_quote = (quote - ones) & ~quote & high;
  uint64_t is_slash = (slash - ones) & ~slash & high;
  return below | is_quote | is_slash;
}

// Offset of the first byte in the eight loaded from memory that `bits` marks.
inline size_t first_marked(uint64_t bits) {
  if constexpr (std::endian::native == std::endian::little) return static_cast<size_t>(std::countr_zero(bits)) / 8;
  else return static_cast<size_t>(std::countl_zero(bits)) / 8;
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  const char* data = text.data();
  const size_t size = text.size();
  size_t run = 0;  // start of the current run of bytes copied as they are
  size_t i = 0;
  for (;;) {
    // Eight bytes at a time to the next byte that needs escaping, then the rest one by one.
    while (i + 8 <= size) {
      uint64_t w;
      std::memcpy(&w, data + i, 8);
      if (const uint64_t bits = escape_bits(w)) {
        i += first_marked(bits);
        break;
      }
      i += 8;
    }
    while (i < size && !needs_escape(static_cast<unsigned char>(data[i]))) ++i;
    if (i >= size) break;
    const auto c = static_cast<unsigned char>(data[i]);
    out.append(data + run, i - run);
    run = ++i;
    switch (c) {
      case '"': out.append("\\\"", 2); break;
      case '\\': out.append("\\\\", 2); break;
      case '\n': out.append("\\n", 2); break;
      case '\r': out.append("\\r", 2); break;
      case '\t': out.append("\\t", 2); break;
      case '\b': out.append("\\b", 2); break;
      case '\f': out.append("\\f", 2); break;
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
