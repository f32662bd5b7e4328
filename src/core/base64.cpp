#include "core/base64.h"

#include <array>
#include <string>

namespace tasven::core {

namespace {

constexpr uint8_t kInvalid = 0xFF;

constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<uint8_t>(i);
  return t;
}

constexpr std::array<uint8_t, 256> kValues = make_table();

std::string symbol_at(std::string_view text, size_t i) {
  return std::to_string(static_cast<unsigned char>(text[i])) + " at offset " + std::to_string(i);
}

}  // namespace

Expected<std::vector<uint8_t>> decode_base64_strict(std::string_view text) {
  // Where the padding starts: at most the last two characters.
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  const size_t data_end = text.size() - pad;
  for (size_t i = 0; i < data_end; ++i) {
    if (kValues[static_cast<unsigned char>(text[i])] != kInvalid) continue;
    if (text[i] == '=') return fail("invalid padding at offset " + std::to_string(i));
    return fail("invalid symbol " + symbol_at(text, i));
  }
  // With the length a multiple of four, one "=" leaves three symbols in the last group and
  // two leave two; a third "=" was caught above as padding in the wrong place.
  if (text.size() % 4 != 0) return fail("invalid length " + std::to_string(text.size()) + " (not a multiple of 4)");

  const size_t left = data_end % 4;  // 0, 2 or 3 symbols before the padding
  std::vector<uint8_t> out(data_end / 4 * 3 + (left ? left - 1 : 0));
  const unsigned char* in = reinterpret_cast<const unsigned char*>(text.data());
  uint8_t* o = out.data();
  size_t i = 0;
  for (; i + 4 <= data_end; i += 4, o += 3) {
    uint32_t v = (uint32_t{kValues[in[i]]} << 18) | (uint32_t{kValues[in[i + 1]]} << 12) |
                 (uint32_t{kValues[in[i + 2]]} << 6) | uint32_t{kValues[in[i + 3]]};
    o[0] = static_cast<uint8_t>(v >> 16);
    o[1] = static_cast<uint8_t>(v >> 8);
    o[2] = static_cast<uint8_t>(v);
  }
  if (left >= 2) {
    uint32_t v = (uint32_t{kValues[in[i]]} << 18) | (uint32_t{kValues[in[i + 1]]} << 12);
    if (left == 3) v |= uint32_t{kValues[in[i + 2]]} << 6;
    // Two symbols carry one byte (4 bits spare), three carry two (2 bits spare).
    const uint32_t spare = left == 2 ? (v & 0xFFFF) : (v & 0xFF);
    if (spare != 0) return fail("invalid last symbol " + symbol_at(text, data_end - 1) + " (its unused bits are not zero)");
    o[0] = static_cast<uint8_t>(v >> 16);
    if (left == 3) o[1] = static_cast<uint8_t>(v >> 8);
  }
  return out;
}

}  // namespace tasven::core
