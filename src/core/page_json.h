#pragma once
// JSON as it crosses the page bridge, with byte arrays kept compact. Game bundles and skill
// files travel as arrays of numbers 0..255, several megabytes long; as ordinary JSON values
// each byte would be a node of its own (16 bytes plus bookkeeping) and every copy of the
// message would copy them all. Here such an array is one binary value holding the bytes.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tasven::core {

// Parses one JSON text (strict: nothing may follow the value). An array of at least one
// element whose elements are all non-negative integers up to 255, written without sign,
// fraction or exponent, becomes a binary value; every other value is as nlohmann::json::parse
// gives it (an empty array stays an array). A text that is not JSON, or holds a NUL byte,
// gives a discarded value.
nlohmann::json parse_page_json(std::string_view text);

// Compact JSON text of `value`, with binary values written as arrays of numbers; invalid
// UTF-8 in strings becomes U+FFFD. Without binary values it equals dump().
std::string page_json_text(const nlohmann::ordered_json& value);

}  // namespace tasven::core
