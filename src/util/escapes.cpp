#include "util/escapes.h"

#include <cstring>

#include "util/utf8.h"

namespace tasven::util {
namespace {

constexpr char kEsc = '\x1b';
constexpr char kBel = '\x07';

bool is_csi_parameter(unsigned char c) { return (c >= '0' && c <= '9') || c == ';' || c == '?'; }
bool is_csi_intermediate(unsigned char c) { return c >= 0x20 && c <= 0x2F; }
bool is_csi_final(unsigned char c) { return c >= 0x40 && c <= 0x7E; }

// Bytes of the character starting at `at`: the lead byte and the continuation bytes it
// announces, never past the end of the text.
size_t char_length(std::string_view text, size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  size_t need = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
  size_t n = 1;
  while (n < need && at + n < text.size() &&
         (static_cast<unsigned char>(text[at + n]) & 0xC0) == 0x80) {
    ++n;
  }
  return n;
}

class Stripper {
 public:
  explicit Stripper(std::string_view text) : text_(text) {}

  // Length of the match that starts at the ESC at `at`; 0 when nothing matches there.
  size_t match_at(size_t at) {
    const size_t size = text_.size();
    if (at + 1 >= size) return 0;
    const char next = text_[at + 1];
    if (next == '[') {
      size_t i = at + 2;
      while (i < size && is_csi_parameter(static_cast<unsigned char>(text_[i]))) ++i;
      while (i < size && is_csi_intermediate(static_cast<unsigned char>(text_[i]))) ++i;
      if (i < size && is_csi_final(static_cast<unsigned char>(text_[i]))) return i + 1 - at;
    } else if (next == ']') {
      if (size_t n = osc_length(at)) return n;
    } else if (next == '\n') {
      return 0;
    }
    return 1 + char_length(text_, at + 1);
  }

 private:
  size_t osc_length(size_t at) {
    // A failed search ran to a line feed or the end without meeting a terminator; every OSC
    // that starts before that point would fail the same way. Remembering it keeps a long run
    // of unterminated "ESC ]" linear instead of quadratic.
    if (at < osc_dead_before_) return 0;
    const size_t size = text_.size();
    for (size_t i = at + 2; i < size; ++i) {
      const char c = text_[i];
      if (c == kBel) return i + 1 - at;
      if (c == kEsc && i + 1 < size && text_[i + 1] == '\\') return i + 2 - at;
      if (c == '\n') {
        osc_dead_before_ = i;
        return 0;
      }
    }
    osc_dead_before_ = size;
    return 0;
  }

  std::string_view text_;
  size_t osc_dead_before_ = 0;
};

}  // namespace

std::string strip_escapes(std::string_view text) {
  const char* data = text.data();
  const size_t size = text.size();
  const void* first = std::memchr(data, kEsc, size);
  if (first == nullptr) return std::string(text);

  std::string out;
  out.reserve(size);
  Stripper stripper(text);
  size_t copy_from = 0;
  size_t esc = static_cast<const char*>(first) - data;
  for (;;) {
    size_t search_from;
    if (size_t n = stripper.match_at(esc)) {
      out.append(data + copy_from, esc - copy_from);
      copy_from = esc + n;
      search_from = copy_from;
    } else {
      search_from = esc + 1;  // the ESC stays; it is copied with the text after it
    }
    const void* next =
        search_from < size ? std::memchr(data + search_from, kEsc, size - search_from) : nullptr;
    if (next == nullptr) break;
    esc = static_cast<const char*>(next) - data;
  }
  out.append(data + copy_from, size - copy_from);
  return out;
}

std::string strip_escapes_tail(std::string_view text, size_t n) {
  std::string kept;  // strip_escapes(text.substr(from))
  size_t from = text.size();
  // Bytes to step back before looking for a line feed; a character is at most four bytes.
  size_t reach = 4 * n + 64;
  while (from > 0) {
    size_t cut = 0;
    if (from > reach) {
      const size_t line_feed = text.rfind('\n', from - reach);
      if (line_feed != std::string_view::npos) cut = line_feed + 1;
    }
    kept.insert(0, strip_escapes(text.substr(cut, from - cut)));
    from = cut;
    if (count_chars(kept) >= n) break;
    reach *= 4;
  }
  return std::string(last_chars(kept, n));
}

std::string escape_control_characters(std::string_view text, bool keep_layout) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) {
      if (keep_layout && (c == '\n' || c == '\t')) {
        out += static_cast<char>(c);
      } else {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      }
    } else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      const auto code = static_cast<unsigned char>(text[++i]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0xf];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace tasven::util
