#pragma once
// The chat reader's access to one session file: the whole text of a .jsonl or .json file
// that really lies inside an agent tool's data folder.
#include <filesystem>
#include <string>
#include <vector>

#include "util/expected.h"

namespace tasven::workspace {

// The folders from which a session file may be read, as configured (not yet resolved):
// ~/.claude/projects, ~/.hermes/sessions, ~/.codex/sessions, ~/.gemini/tmp,
// ~/.local/share/opencode/storage/session, ~/.openclaw/agents, then each tool's non-empty
// history_path.
std::vector<std::string> allowed_history_roots(const std::filesystem::path& home);

// The file is opened first and every check is made on what was opened (its real path,
// its type), then read from the same descriptor: a link or a ".." cannot lead outside the
// roots, a swapped file cannot slip in between check and read, a FIFO cannot block.
Expected<std::string> read_native_session(const std::string& file_path);

}  // namespace tasven::workspace
