#pragma once
// A program of the user's own, opened once and run from that descriptor. Checking a path and
// then running it by its path again would run whatever the path leads to by then: whoever can
// rename an entry of a folder on the way (a group's shared folder, say) can swap in a program
// of their own between the check and the start.
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>

#include "platform/unique_fd.h"
#include "util/expected.h"

namespace tasven::platform {

struct OwnProgram {
  UniqueFd fd;        // O_PATH, close-on-exec: the file as it was checked
  struct stat st {};  // what the check saw of it
};

// Opens the program at `path` (an absolute path) without following any link, walking from "/"
// one folder at a time, and checks what it opened: a regular file that belongs to `user` or
// to root and that nobody else can write, reached through folders that each belong to `user`
// or to root and that nobody else can write (or that are sticky, where nobody else can rename
// or remove what is not theirs). Fails saying which part is not so and why.
Expected<OwnProgram> open_own_program(const std::filesystem::path& path, uid_t user);

// Whether the file at `path` (links followed: a cheap look) is still the one `checked` holds,
// unchanged since: the same file, written, renamed, given another owner or mode at no time
// since. When it is not, the program is to be opened and checked again.
bool still_the_checked_program(const std::filesystem::path& path, const OwnProgram& checked);

}  // namespace tasven::platform
