#pragma once
// The chat reader's access to one session file: the whole text of a .jsonl or .json file
// that really lies inside an agent tool's data folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "util/expected.h"

namespace tasven::workspace {

// The folders from which a session file may be read, as configured (not yet resolved):
// ~/.claude/projects, ~/.hermes/sessions, ~/.codex/sessions, ~/.gemini/tmp,
// storage/session in OpenCode's data folder, ~/.openclaw/agents, then each tool's non-empty
// history_path.
std::vector<std::string> allowed_history_roots(const std::filesystem::path& home);

// Largest part of a session file that read_native_session answers. A longer file gives its end:
// from the first line that starts within this many bytes of it. The whole text crosses the
// page bridge as one JSON string, slowly, and a file of gigabytes read whole grows the program
// by several times its size before any answer. The chat reader reads longer files in ranges
// instead (see open_native_session).
inline constexpr std::uint64_t kSessionAnswerBound = std::uint64_t{64} << 20;

// A session file opened and checked for reading, with its size on the descriptor.
struct SessionFile {
  platform::UniqueFd fd;
  std::uint64_t size = 0;
};

// The checks of read_native_session, on the file that was opened: the same refusals with the
// same texts, without reading anything. The chat reader reads the file in ranges through it.
Expected<SessionFile> open_native_session(const std::string& file_path);

// The file is opened first and every check is made on what was opened (its real path,
// its type), then read from the same descriptor: a link or a ".." cannot lead outside the
// roots, a swapped file cannot slip in between check and read, a FIFO cannot block.
// A file over kSessionAnswerBound gives its end only (see there).
Expected<std::string> read_native_session(const std::string& file_path);

}  // namespace tasven::workspace
