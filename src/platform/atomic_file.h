#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace tasven::platform {

// Replaces `target` with `content` so that readers see either the whole old file or the
// whole new one: the text goes to a temporary sibling beside the real file, is flushed to
// disk and renamed over it.
//
// The sibling is named `temp` (default: the real file's path + ".tmp") followed by "-" and
// twelve random letters and digits, and is created new (O_EXCL|O_NOFOLLOW): whatever lies
// at a name already taken, a link above all, is never opened, so nothing outside the
// target can be written through it. The sibling starts with mode 0600 and takes the
// target's permission bits before any text goes in; a new target keeps 0600.
//
// With TargetLink::Follow a target that is a symbolic link keeps the link: the file it
// points at is replaced. With TargetLink::Replace the link itself is replaced by the new
// file and what it pointed at is left alone.
//
// A crash leaves its sibling behind under a name no later save reuses; every successful
// save therefore removes siblings of the same target that are our own regular files and
// older than a minute (a younger one may belong to a save still running in another
// process).
//
// Errors are the operating system's texts without a prefix. On failure the temporary file
// is removed, or with TempOnFailure::Keep left holding what was written.
enum class TempOnFailure { Remove, Keep };
enum class TargetLink { Follow, Replace };
Status write_file_atomic(const std::filesystem::path& target, std::string_view content,
                         const std::filesystem::path& temp = {}, TempOnFailure on_failure = TempOnFailure::Remove,
                         TargetLink link = TargetLink::Follow);

// As above for the file `name` (one plain name) in the open folder `dir_fd`: the folder is
// the one the descriptor holds, whatever its path has come to lead to since.
Status write_file_atomic_at(int dir_fd, const std::string& name, std::string_view content,
                            TargetLink link = TargetLink::Follow);

// Whether `name` is a temporary sibling name made from `stem` (a file name) above.
bool is_temp_sibling_name(std::string_view name, std::string_view stem);

// For tests: the random parts of the next temporary names, in turn (each twelve letters
// and digits); random ones follow once they are used up.
void set_next_temp_suffixes(std::vector<std::string> suffixes);

}  // namespace tasven::platform
