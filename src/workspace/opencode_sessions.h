#pragma once
// OpenCode keeps its sessions in an SQLite database or, in older versions, as one JSON file
// per session. Both are only read; the database is opened read-only.
#include <filesystem>
#include <string_view>
#include <vector>

#include "terminal/saved_session.h"

namespace tasven::workspace {

using terminal::SavedSession;
using terminal::to_json;

// The only statement run against OpenCode's database.
inline constexpr std::string_view kOpenCodeStatement =
    "SELECT s.id, s.title, s.directory, s.time_updated, COUNT(m.id) as msg_count FROM session s LEFT JOIN message m "
    "ON m.session_id = s.id WHERE s.time_archived IS NULL GROUP BY s.id ORDER BY s.time_updated DESC LIMIT 30";

// Where OpenCode itself keeps its data: `opencode` in the user's data folder
// ($XDG_DATA_HOME, else ~/.local/share).
std::filesystem::path opencode_data_folder(const std::filesystem::path& home);

// From opencode.db in the OpenCode folder (the configured history folder, else
// opencode_data_folder) when that is a file, else from the storage layout.
std::vector<SavedSession> read_opencode_sessions(const std::filesystem::path& home);

// At most 30 rows, newest update first. Nothing when the file cannot be opened or queried.
std::vector<SavedSession> read_opencode_database(const std::filesystem::path& db);

// storage/session/<project>/ses_*.json with message counts from storage/message/<id>/.
std::vector<SavedSession> read_opencode_storage(const std::filesystem::path& folder);

}  // namespace tasven::workspace
