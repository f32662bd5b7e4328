#pragma once
#include <string_view>

namespace tasven::platform {

// Writes prefix + text + "\n" to standard error with one write(), so lines of
// concurrent threads never interleave. The prefix carries its own brackets and space,
// for example "[hook-server] ".
void log_line(std::string_view prefix, std::string_view text);

}  // namespace tasven::platform
