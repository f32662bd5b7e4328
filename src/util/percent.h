#pragma once
#include <string>
#include <string_view>

namespace tasven::util {

// Replaces every "%" followed by two hexadecimal digits (either case) with the byte they
// give; any other "%" and every other byte is copied. Decodes once ("%2541" gives "%41").
std::string percent_decode(std::string_view text);

}  // namespace tasven::util
