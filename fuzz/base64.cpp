// Base64 from the page (pasted images, skill files): the strict decoder must accept exactly
// the canonical texts, so every text it accepts encodes back to itself, and every byte
// string's encoding decodes back to it.
#include <string>
#include <vector>

#include "core/base64.h"
#include "support/check.h"

namespace {

std::string encode(const std::vector<uint8_t>& bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = uint32_t{bytes[i]} << 16 | uint32_t{bytes[i + 1]} << 8 | bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  if (size_t left = bytes.size() - i) {
    uint32_t v = uint32_t{bytes[i]} << 16 | (left == 2 ? uint32_t{bytes[i + 1]} << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(left == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tasven::fuzz::shown;
  const std::string_view text = tasven::fuzz::as_text(data, size);

  auto decoded = tasven::core::decode_base64_strict(text);
  if (decoded) {
    FUZZ_CHECK(encode(*decoded) == text, "accepted a text that is not the canonical encoding: " + shown(text));
  } else {
    const std::string& e = decoded.error();
    FUZZ_CHECK(e.starts_with("invalid symbol ") || e.starts_with("invalid length ") ||
                   e.starts_with("invalid padding ") || e.starts_with("invalid last symbol "),
               "unexpected error text: " + e);
  }

  const std::vector<uint8_t> bytes(data, data + size);
  auto round = tasven::core::decode_base64_strict(encode(bytes));
  FUZZ_CHECK(round && *round == bytes, "the encoding of these bytes does not decode back: " + shown(text));
  return 0;
}
