#pragma once
// Reading one stretch of an open file by offset.
#include <cstddef>
#include <cstdint>
#include <span>

#include "util/expected.h"

namespace tasven::platform {

// Reads into `into` from `offset` until it is full or the file ends (a file that shrank gives
// fewer bytes), going on after an interrupted read; gives the number of bytes read, or the
// system's error text. The descriptor's own position is left alone.
Expected<std::size_t> read_at(int fd, std::uint64_t offset, std::span<char> into);

}  // namespace tasven::platform
