#pragma once
#include <filesystem>
#include <string_view>

#include "util/expected.h"

namespace tasven::util {

// Replaces `target` with `content` so that readers see either the whole old file or the
// whole new one: the text goes to `temp` (default: target + ".tmp") beside the real file,
// is flushed to disk and renamed over it. A target that is a symbolic link keeps the link:
// the file it points at is replaced. An existing file keeps its permission bits.
// Errors are the operating system's texts without a prefix.
// On failure the temporary file is removed, or with TempOnFailure::Keep left holding what
// was written (the next save truncates it).
enum class TempOnFailure { Remove, Keep };
Status write_file_atomic(const std::filesystem::path& target, std::string_view content,
                         const std::filesystem::path& temp = {}, TempOnFailure on_failure = TempOnFailure::Remove);

}  // namespace tasven::util
