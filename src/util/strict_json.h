#pragma once
// A JSON reader that refuses what the library's own parser quietly accepts: a key that an
// object already holds (the library keeps the last one and drops the first without a word),
// and a NUL byte (where the library stops reading as if the text ended there).
// Used where a repeated key must not silently change what a file or message says.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace tasven::util {

// The whole text as one JSON value. Errors are the reader's own message without its
// "[json.exception...] " tag, "duplicate key `k` at line L, column C", or
// "parse error at line L, column C: a NUL character is not JSON".
Expected<nlohmann::json> parse_json_strict(std::string_view text);
// The same with every object's members in the order of the text.
Expected<nlohmann::ordered_json> parse_ordered_json_strict(std::string_view text);

// The numbers of a text that the library would hold as a double (a fraction, an exponent, an
// integer past 64 bits) kept as they were written, for a file that is read, changed and written
// back: 18446744073709551616 would come back as 1.8446744073709552e+19, and 1.10 as 1.1. The
// value holds each as a string "\u0001raw-number:N", N its place in `texts`; a text whose own
// strings hold that mark is refused.
struct RawNumbers {
  static constexpr std::string_view kMark = "\x01raw-number:";
  std::vector<std::string> texts;
};
Expected<nlohmann::ordered_json> parse_ordered_json_strict(std::string_view text, RawNumbers& raw);
// A dump of a value read that way, with the kept numbers put back in their written form.
std::string with_raw_numbers(std::string dumped, const RawNumbers& raw);

// Adds a member at the end of an ordered object that does not hold `key` yet. The library's
// own insertion searches every member for the key first, and its list of members copies them
// all each time it grows (their keys are const, so they cannot be moved), which makes building
// a large object quadratic. Here the list grows by moving the values.
void append_member(nlohmann::ordered_json& object, std::string key, nlohmann::ordered_json value);

}  // namespace tasven::util
