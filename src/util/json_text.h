#pragma once
// JSON string literals written straight into a buffer, without building a document: the
// terminal output path writes megabytes per second through here.
#include <string>
#include <string_view>

namespace tasven::util {

// Appends `text` (valid UTF-8) as a JSON string literal: quotes, backslashes and control
// characters escaped, everything else copied as it is.
void append_json_string(std::string& out, std::string_view text);

}  // namespace tasven::util
