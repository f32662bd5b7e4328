#pragma once
// A JSON reader that refuses what the library's own parser quietly accepts: a key that an
// object already holds (the library keeps the last one and drops the first without a word),
// and a NUL byte (where the library stops reading as if the text ended there).
// Used where a repeated key must not silently change what a file or message says.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace tasven::util {

// The whole text as one JSON value. Errors are the reader's own message without its
// "[json.exception...] " tag, "duplicate key `k` at line L, column C", or
// "parse error at line L, column C: a NUL character is not JSON".
Expected<nlohmann::json> parse_json_strict(std::string_view text);
// The same with every object's members in the order of the text.
Expected<nlohmann::ordered_json> parse_ordered_json_strict(std::string_view text);

// Adds a member at the end of an ordered object that does not hold `key` yet. The library's
// own insertion searches every member for the key first, and its list of members copies them
// all each time it grows (their keys are const, so they cannot be moved), which makes building
// a large object quadratic. Here the list grows by moving the values.
void append_member(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value);

}  // namespace tasven::util
