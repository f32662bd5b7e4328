#pragma once
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/unique_fd.h"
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

// A file as it was read: which file it was and what it held, to tell whether another
// program has replaced or rewritten it since. `exists` false: there was no file.
struct FileSnapshot {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  std::string text;
};

// Reads the file at `path`, which must be the file itself: a link at the name is an error
// ("it is a link"), as are a file of more than `max_bytes` ("it is larger than 4 MiB") and
// anything but a regular file; no file is a snapshot without one.
Expected<FileSnapshot> read_file_snapshot(const std::filesystem::path& path, size_t max_bytes);

// For a file that other programs also rewrite without any lock of ours, so that what they
// wrote since it was read is never lost: the new text replaces `target` (as
// write_file_atomic does: a temporary sibling, the permission bits) only while the file is
// still the one `seen` describes with the same text, or there is still no file. Otherwise
// nothing changes and the answer is FileChanged: read it again, merge and try again. A link
// put at the name meanwhile is never written through: it, too, is a change.
//
// The check is made just before an atomic exchange of the two files, and what the exchange
// took out is looked at once more: had another writer come between, its file is put back.
// (Only on a file system that cannot exchange does a window of a few microseconds remain.)
// Unlike write_file_atomic, the new file is flushed to disk once it is in place, which
// keeps the time from the read to the replacement short.
enum class Replaced { Yes, FileChanged };
Expected<Replaced> replace_file_if_unchanged(const std::filesystem::path& target, std::string_view content,
                                             const FileSnapshot& seen);
// Removes the file at `path` itself (not through a link) on the same terms.
Expected<Replaced> remove_file_if_unchanged(const std::filesystem::path& path, const FileSnapshot& seen);

// Whether `name` is a temporary sibling name made from `stem` (a file name) above.
bool is_temp_sibling_name(std::string_view name, std::string_view stem);
// Whether `name` is the temporary sibling of any file beside it, made with the default stem
// (the file's name + ".tmp").
bool is_any_temp_sibling_name(std::string_view name);

// Creates the folder `dir` unless it is there (its parents too, as needed) and opens it,
// following no link at its last step: a link at its name, or anything but a folder of this
// user, is an error. Files written into the descriptor (write_file_atomic_at) land in that
// folder and nowhere else.
Expected<UniqueFd> open_own_folder(const std::filesystem::path& dir);

// For tests: the random parts of the next temporary names, in turn (each twelve letters
// and digits); random ones follow once they are used up.
void set_next_temp_suffixes(std::vector<std::string> suffixes);

}  // namespace tasven::platform
