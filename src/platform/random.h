#pragma once
#include <cstddef>
#include <string>

#include "util/expected.h"

namespace tasven::platform {

// `bytes` bytes from the kernel's random source as lower-case hexadecimal (two digits a
// byte). Fails rather than falling back to a weaker source.
Expected<std::string> random_hex(size_t bytes);

}  // namespace tasven::platform
