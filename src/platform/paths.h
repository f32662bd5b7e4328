#pragma once
#include <filesystem>
#include <optional>

#include "util/expected.h"

namespace tasven::platform {

namespace fs = std::filesystem;

// The user's home folder: $HOME when set and not empty, else the password database.
std::optional<fs::path> home_dir();

// `.tasven-cli` in the home folder; none without a home folder.
std::optional<fs::path> program_dir();

// Creates `dir` with mode 0700 (whatever the umask) unless it exists, then checks that it is
// a real folder of our user that no one else can write: a folder whose files run as the user,
// where another user's rename would put a program of theirs. Refused, saying why, when it is a
// link, not a folder, owned by another user, or writable by its group or others.
Expected<fs::path> user_only_dir(const fs::path& dir);

// Whether `file`, which runs as the user, is still the user's alone: a regular file of ours
// that no one else can write, in `folders` nested folders (its own, the one above it, ...)
// that user_only_dir would accept. Looks only; makes and changes nothing.
Status user_only_file(const fs::path& file, int folders);

// program_dir made and checked as user_only_dir does. Made first at start, so that the files
// written into it later do not find a folder their own creation left open to the umask.
Expected<fs::path> make_program_dir();

// The base folder of user data files: $XDG_DATA_HOME when it is set to an absolute path
// (a relative one is to be ignored), else `.local/share` in `home`.
fs::path data_home(const fs::path& home);

// The private per-user runtime folder for files that other users must not reach
// (per-pane files, pasted images): `tasven-cli` in $XDG_RUNTIME_DIR, else
// `tasven-cli-<uid>` in $TMPDIR (or /tmp). Created with mode 0700 on first use; refused
// when it exists but is a link, is not ours or can be reached by others. In the temporary
// folder, where another user can take that name first, a refused name gives a fresh
// private folder `tasven-cli-<uid>-XXXXXX` instead. Chosen once per environment: every
// caller of a run gets the same folder.
Expected<fs::path> runtime_dir();

// The folder that holds the running executable.
std::optional<fs::path> executable_dir();

}  // namespace tasven::platform
