/*
 * Turns OpenCode's sessions into SavedSession records, from the database when that file exists and
 * otherwise from the JSON files. Both readers pass what they find through make_record and
 * turns_of, so the records have the same form; those from JSON files also carry a file_path. The
 * storage reader returns its records in folder order, neither sorted nor limited. A session that
 * cannot be read is left out without an error.
 */
#include "workspace/opencode_sessions.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/tool_config_store.h"
#include "platform/paths.h"
#include "util/utf8.h"
#include "workspace/dir_reader.h"
#include "workspace/json_lines.h"
#include "platform/unique_fd.h"

namespace tasven::workspace {

namespace fs = std::filesystem;
using workspace::DirReader;
using workspace::EntryKind;
using platform::UniqueFd;

namespace {

constexpr std::string_view kDefaultTitle = "OpenCode Session";

// Half the message count, rounded down and kept between 1 and the largest uint32_t: 0 and 3
// messages both give 1, 7 give 3.
uint32_t turns_of(uint64_t count) {
  return static_cast<uint32_t>(std::clamp<uint64_t>(count / 2, 1, std::numeric_limits<uint32_t>::max()));
}

SavedSession make_record(std::string id, std::string title, std::string cwd, std::string saved_at) {
  SavedSession s;
  // The id is copied here and moved away only further down; the two steps must stay in this order.
  s.id = "opencode_native_" + id;
  s.name = title.empty() ? std::string(kDefaultTitle) : std::move(title);
  s.tool = "opencode";
  s.cwd = std::move(cwd);
  s.session_token = std::move(id);
  s.saved_at = std::move(saved_at);
  return s;
}

std::optional<std::string> column_text(sqlite3_stmt* st, int col) {
  // The type is asked first, since sqlite3_column_text would convert a number to text. The result
  // is a copy because SQLite's pointer is good only until the next step.
  if (sqlite3_column_type(st, col) != SQLITE_TEXT) return std::nullopt;
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  int n = sqlite3_column_bytes(st, col);
  return util::decode_utf8_lossy(std::string_view(p ? p : "", static_cast<size_t>(n)));
}

int64_t column_integer(sqlite3_stmt* st, int col) {
  return sqlite3_column_type(st, col) == SQLITE_INTEGER ? sqlite3_column_int64(st, col) : 0;
}

// A session id names a folder below storage/message; anything but a plain name would reach
// elsewhere.
bool is_plain_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

uint32_t storage_turns(const fs::path& message_folder, const std::string& id) {
  // An unusable id or a message folder that does not open gives 1, the same as an empty folder.
  if (!is_plain_name(id)) return 1;
  DirReader dir;
  if (!dir.open((message_folder / id).string())) return 1;
  uint64_t files = 0;
  while (auto e = dir.next())
    if (e->kind == EntryKind::File) ++files;
  return turns_of(files);
}

std::optional<SavedSession> read_storage_file(const std::string& path, const fs::path& message_folder) {
  struct stat st {};
  auto raw = open_regular_file(path, st);
  if (!raw) return std::nullopt;
  UniqueFd fd(*raw);
  ReadScratch scratch;
  if (!read_whole(fd.get(), scratch)) return std::nullopt;
  // With exceptions off, malformed text comes back as a discarded value, tested on the next line.
  nlohmann::json doc = nlohmann::json::parse(scratch.whole, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> std::string {
    auto it = doc.find(key);
    return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto id = doc.find("id");
  if (id == doc.end() || !id->is_string()) return std::nullopt;
  std::string saved_at;
  if (auto time = doc.find("time"); time != doc.end() && time->is_object()) {
    auto updated = time->find("updated");
    // A negative, fractional or missing time leaves saved_at empty, whereas the database reader
    // writes "0" for a time that is not an integer.
    if (updated != time->end() && updated->is_number_unsigned()) saved_at = std::to_string(updated->get<uint64_t>());
  }
  std::string sid = id->get<std::string>();
  uint32_t turns = storage_turns(message_folder, sid);
  SavedSession s = make_record(sid, text("title"), text("directory"), std::move(saved_at));
  s.file_path = util::decode_utf8_lossy(path);
  s.turn_count = turns;
  return s;
}

}  // namespace

std::vector<SavedSession> read_opencode_database(const fs::path& db_path) {
  std::vector<SavedSession> out;
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // SQLite usually hands out a handle even when opening fails, and it has to be closed too;
    // closing null does nothing.
    sqlite3_close(db);
    return out;
  }
  // OpenCode may hold a write lock for a moment.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, kOpenCodeStatement.data(), static_cast<int>(kOpenCodeStatement.size()), &st, nullptr) ==
      SQLITE_OK) {
    // Any result other than a row ends the loop, so rows read before an error are kept.
    while (sqlite3_step(st) == SQLITE_ROW) {
      auto id = column_text(st, 0);
      if (!id) continue;
      SavedSession s = make_record(*id, column_text(st, 1).value_or(""), column_text(st, 2).value_or(""),
                                   std::to_string(column_integer(st, 3)));
      int64_t count = column_integer(st, 4);
      // A session without messages has a count of 0 through the LEFT JOIN and still gets one turn.
      s.turn_count = turns_of(count > 0 ? static_cast<uint64_t>(count) : 0);
      out.push_back(std::move(s));
    }
  }
  // The statement must go before the connection, as sqlite3_close refuses while one is open. After
  // a failed prepare it is null, which finalize accepts.
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

std::vector<SavedSession> read_opencode_storage(const fs::path& folder) {
  std::vector<SavedSession> out;
  const fs::path storage = folder / "storage";
  const fs::path message_folder = storage / "message";
  DirReader sessions;
  if (!sessions.open((storage / "session").string())) return out;
  while (auto project = sessions.next()) {
    if (project->kind != EntryKind::Folder) continue;
    DirReader files;
    if (!files.open_below(sessions, project->name)) continue;
    const std::string project_path = (storage / "session" / std::string(project->name)).string();
    while (auto f = files.next()) {
      if (f->kind != EntryKind::File) continue;
      std::string_view name = f->name;
      // Nine is the length of "ses_" plus ".json". The size test comes first so that name.size() -
      // 5 cannot wrap around on a shorter name.
      if (name.size() < 9 || name.compare(0, 4, "ses_") != 0 || name.compare(name.size() - 5, 5, ".json") != 0 ||
          !util::is_valid_utf8(name))
        continue;
      if (auto s = read_storage_file(project_path + "/" + std::string(name), message_folder)) out.push_back(std::move(*s));
    }
  }
  return out;
}

fs::path opencode_data_folder(const fs::path& home) { return platform::data_home(home) / "opencode"; }

std::vector<SavedSession> read_opencode_sessions(const fs::path& home) {
  fs::path folder = base::tool_history_path("opencode", opencode_data_folder(home));
  fs::path db = folder / "opencode.db";
  struct stat st {};
  // stat follows links, so a link to a database file counts. Once the file exists its result is
  // final: an empty or unreadable database does not lead on to the storage folder.
  if (::stat(db.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return read_opencode_database(db);
  return read_opencode_storage(folder);
}

}  // namespace tasven::workspace
