#pragma once
#include <cstdint>

namespace tasven::platform {

// Whether a process with this id exists. Only ids from 1 to INT_MAX are probed: 0 and
// negative values would address a whole process group, so they count as not running.
bool process_alive(int64_t pid);

}  // namespace tasven::platform
