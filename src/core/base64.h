#pragma once
// Strict standard Base64 (RFC 4648 section 4): the alphabet A-Z a-z 0-9 + /, padding to a
// multiple of four with "=" only at the end, and zero bits where the last symbol carries no
// data. White space, line breaks and data-URL prefixes are errors, so every valid text has
// exactly one decoding.
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace tasven::core {

// The bytes, or a description of the first problem: "invalid symbol S at offset N",
// "invalid length L (not a multiple of 4)", "invalid padding at offset N" or
// "invalid last symbol S at offset N (its unused bits are not zero)"; S is the byte value.
Expected<std::vector<uint8_t>> decode_base64_strict(std::string_view text);

}  // namespace tasven::core
