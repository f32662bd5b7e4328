#pragma once
// The working folder a shell reports with OSC 7 ("ESC ] 7 ; file://host/path" ended by BEL
// or ESC "\"), read from raw output bytes before they are decoded.
#include <optional>
#include <string>
#include <string_view>

#include "util/percent.h"

namespace tasven::terminal {

// The percent-decoded path (leading "/" kept) of the first OSC 7 in `raw`. Nothing when
// that first one is unterminated, has no "/" after "file://", is not UTF-8 before or after
// decoding, or decodes to a NUL byte; a later OSC 7 is not consulted then.
std::optional<std::string> find_osc7_folder(std::string_view raw);

using util::percent_decode;

}  // namespace tasven::terminal
