#pragma once
// A resumable agent session as the web interface lists it, and the program's own list of
// them, sessions.json in the program folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace tasven::terminal {

struct SavedSession {
  std::string id;
  std::string name;
  std::string tool;
  std::string cwd;
  std::optional<std::string> session_token;  // the tool's own session id
  std::string saved_at;                      // decimal milliseconds since the Unix epoch, or empty
  std::optional<std::string> file_path;
  std::optional<uint32_t> turn_count;
  bool operator==(const SavedSession&) const = default;
};

// All eight keys in declaration order; an absent optional value is null.
nlohmann::ordered_json to_json(const SavedSession& s);
nlohmann::ordered_json to_json(const std::vector<SavedSession>& list);

// A JSON array of records. The five texts are required; the optional fields may be absent
// or null; other keys are ignored. A repeated key, a missing field or a wrong type refuses
// the whole text.
Expected<std::vector<SavedSession>> parse_saved_sessions(std::string_view text);

// Pretty-printed with a two-space indent, no final line end.
std::string serialize_saved_sessions(const std::vector<SavedSession>& sessions);

// home/.tasven-cli/sessions.json, or ./.tasven-cli/sessions.json without a home folder.
std::filesystem::path saved_sessions_path();

// Drops every record with this id from sessions.json. Only an existing file that parses is
// rewritten (atomically; keeping its mode and a link); every problem leaves it as it was.
void remove_saved_session(const std::string& id);

}  // namespace tasven::terminal
