#pragma once
// Small file helpers shared by the command bodies. Errors are the operating system's texts
// ("<description> (os error N)") without a prefix; callers add their own.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"
#include "util/has_nul.h"

namespace tasven::core {

// The whole file. A folder in the file's place fails with EISDIR.
Expected<std::vector<uint8_t>> read_file_bytes(const std::filesystem::path& path);
// The rest of an open file, at most `limit` bytes: more fails with EFBIG's text.
Expected<std::vector<uint8_t>> read_fd_bytes(int fd, size_t limit);

// Writes all of `data` to `fd`, retrying interrupted writes. A write that accepts nothing
// counts as a failure.
Status write_all(int fd, std::string_view data);

using util::has_nul;

}  // namespace tasven::core
