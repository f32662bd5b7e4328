#include "util/utf8.h"

#include <cstdint>
#include <cstring>

namespace tasven::util {
namespace {

using Byte = unsigned char;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool is_continuation(Byte b) { return (b & 0xC0) == 0x80; }

// Bytes a character needs when `lead` starts it; 0 for bytes that never start one
// (continuation bytes, the overlong leads C0/C1 and F5..FF).
int sequence_length(Byte lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// The second byte carries the rules against overlong forms, surrogates and values above
// U+10FFFF; later bytes only need to be continuation bytes.
bool second_byte_fits(Byte lead, Byte second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return is_continuation(second);
  }
}

// Checks the non-ASCII character at p. Returns its length when it is valid; otherwise 0,
// with `subpart` set to the length of the maximal subpart (at least 1) that one U+FFFD
// replaces.
size_t check_char(const Byte* p, const Byte* end, size_t& subpart) {
  const int need = sequence_length(p[0]);
  const size_t avail = static_cast<size_t>(end - p);
  if (need == 0 || avail < 2 || !second_byte_fits(p[0], p[1])) {
    subpart = 1;
    return 0;
  }
  for (int i = 2; i < need; ++i) {
    if (avail <= static_cast<size_t>(i) || !is_continuation(p[i])) {
      subpart = static_cast<size_t>(i);
      return 0;
    }
  }
  return static_cast<size_t>(need);
}

// End of the longest valid prefix of [p, end). ASCII is skipped eight bytes at a time.
const Byte* valid_prefix_end(const Byte* p, const Byte* end) {
  constexpr uint64_t kHighBits = 0x8080808080808080ull;
  while (p < end) {
    while (end - p >= 8) {
      uint64_t word;
      std::memcpy(&word, p, 8);
      if (word & kHighBits) break;
      p += 8;
    }
    if (p == end) break;
    if (*p < 0x80) {
      ++p;
      continue;
    }
    size_t subpart;
    const size_t n = check_char(p, end, subpart);
    if (n == 0) return p;
    p += n;
  }
  return end;
}

const Byte* bytes_of(std::string_view s) { return reinterpret_cast<const Byte*>(s.data()); }

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  const Byte* end = bytes_of(bytes) + bytes.size();
  return valid_prefix_end(bytes_of(bytes), end) == end;
}

void append_utf8_lossy(std::string& out, std::string_view bytes) {
  const Byte* const begin = bytes_of(bytes);
  const Byte* const end = begin + bytes.size();
  const Byte* p = begin;
  for (;;) {
    const Byte* bad = valid_prefix_end(p, end);
    out.append(bytes.data() + (p - begin), static_cast<size_t>(bad - p));
    if (bad == end) return;
    size_t subpart = 1;
    check_char(bad, end, subpart);
    out.append(kReplacement);
    p = bad + subpart;
  }
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  append_utf8_lossy(out, bytes);
  return out;
}

size_t incomplete_utf8_suffix(std::string_view bytes) {
  const Byte* const data = bytes_of(bytes);
  const size_t size = bytes.size();
  // A lead byte needs at most three more bytes, so only the last three can start an
  // unfinished character.
  for (size_t k = 1; k <= 3 && k <= size; ++k) {
    const Byte* lead = data + size - k;
    if (is_continuation(*lead)) continue;
    const int need = sequence_length(*lead);
    if (need <= static_cast<int>(k)) return 0;  // ASCII, invalid lead, or complete
    if (k >= 2 && !second_byte_fits(lead[0], lead[1])) return 0;
    // Bytes after the second are continuation bytes: the loop stepped over them.
    return k;
  }
  return 0;
}

std::string_view last_chars(std::string_view text, size_t n) {
  if (n == 0) return text.substr(text.size());
  size_t seen = 0;
  for (size_t i = text.size(); i > 0; --i) {
    if (!is_continuation(static_cast<Byte>(text[i - 1])) && ++seen == n) return text.substr(i - 1);
  }
  return text;
}

size_t count_chars(std::string_view text) {
  size_t count = 0;
  for (char c : text) count += !is_continuation(static_cast<Byte>(c));
  return count;
}

std::string_view tail_at_boundary(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  size_t start = text.size() - max_bytes;
  while (start < text.size() && is_continuation(static_cast<Byte>(text[start]))) ++start;
  return text.substr(start);
}

}  // namespace tasven::util
