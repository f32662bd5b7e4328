/*
 * Converts saved sessions between JSON text and records, and edits the stored list by reading,
 * filtering and rewriting the whole file. The field readers report a bad record by throwing, and
 * parse_saved_sessions turns that into an error result, so one bad record refuses the list.
 */
#include "terminal/saved_session.h"

#include <limits>
#include <system_error>

#include "util/file_text.h"
#include "platform/paths.h"
#include "base/args.h"
#include "platform/atomic_file.h"
#include "util/strict_json.h"

namespace tasven::terminal {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Carries the error text from the field readers up to parse_saved_sessions, the one place that
// catches it.
struct BadRecord {
  std::string text;
};

// Being noreturn, it lets optional_u32 end in a call to it without a return value.
[[noreturn]] void invalid_type(const json& v, std::string_view expected, std::string_view key) {
  throw BadRecord{"invalid type: " + base::describe_json_value(v) + ", expected " + std::string(expected) +
                  " for `" + std::string(key) + "`"};
}

std::string required_text(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end()) throw BadRecord{std::string("missing field `") + key + "`"};
  if (!it->is_string()) invalid_type(*it, "a string", key);
  return it->get<std::string>();
}

// An absent key and null both give nullopt, while an empty string stays a present value.
std::optional<std::string> optional_text(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) invalid_type(*it, "a string", key);
  return it->get<std::string>();
}

std::optional<uint32_t> optional_u32(const json& record, const char* key) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return std::nullopt;
  if (it->is_number_unsigned() && it->get<uint64_t>() <= std::numeric_limits<uint32_t>::max())
    return static_cast<uint32_t>(it->get<uint64_t>());
  // is_number_integer also holds for unsigned values, so one too large for the test above arrives
  // here and is refused again. 4294967295 is accepted; 4294967296, -1 and 1.5 are refused.
  if (it->is_number_integer() && it->get<int64_t>() >= 0 &&
      it->get<int64_t>() <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
    return static_cast<uint32_t>(it->get<int64_t>());
  invalid_type(*it, "u32", key);
}

// Fields are read in a fixed order and the first failure ends the reading: with both id and tool
// missing, the error names id.
SavedSession read_record(const json& record) {
  if (!record.is_object()) invalid_type(record, "a saved session object", "[]");
  SavedSession s;
  s.id = required_text(record, "id");
  s.name = required_text(record, "name");
  s.tool = required_text(record, "tool");
  s.cwd = required_text(record, "cwd");
  s.session_token = optional_text(record, "session_token");
  s.saved_at = required_text(record, "saved_at");
  s.file_path = optional_text(record, "file_path");
  s.turn_count = optional_u32(record, "turn_count");
  return s;
}

}  // namespace

nlohmann::ordered_json to_json(const SavedSession& s) {
  // The explicit return type is needed because the two branches return different types, a value
  // and nullptr.
  auto optional = [](const auto& v) -> nlohmann::ordered_json {
    if (v) return *v;
    return nullptr;
  };
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = s.id;
  j["name"] = s.name;
  j["tool"] = s.tool;
  j["cwd"] = s.cwd;
  j["session_token"] = optional(s.session_token);
  j["saved_at"] = s.saved_at;
  j["file_path"] = optional(s.file_path);
  j["turn_count"] = optional(s.turn_count);
  return j;
}

Expected<std::vector<SavedSession>> parse_saved_sessions(std::string_view text) {
  auto doc = util::parse_json_strict(text);
  if (!doc) return fail(doc.error());
  if (!doc->is_array()) return fail("invalid type: " + base::describe_json_value(*doc) + ", expected a sequence");
  std::vector<SavedSession> out;
  out.reserve(doc->size());
  // A throw leaves through the catch below, so the records already in out are never returned as a
  // partial list.
  try {
    for (const auto& record : *doc) out.push_back(read_record(record));
  } catch (const BadRecord& e) {
    return fail(e.text);
  }
  return out;
}

std::string serialize_saved_sessions(const std::vector<SavedSession>& sessions) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& s : sessions) list.push_back(to_json(s));
  return util::pretty_json(list);
}

fs::path saved_sessions_path() {
  return platform::program_dir().value_or(fs::path(".") / ".tasven-cli") / "sessions.json";
}

void remove_saved_session(const std::string& id) {
  const fs::path file = saved_sessions_path();
  // The error_code overloads report failure without throwing; if the folder could not be made, the
  // exists test below ends the call.
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  if (!fs::exists(file, ec)) return;
  util::FileText read = util::read_file_text(file);
  if (!read.text) return;
  auto sessions = parse_saved_sessions(*read.text);
  // Writing after a failed parse would replace records that could not be read, so the file is left
  // alone.
  if (!sessions) return;
  // The file is rewritten even when no id matches, and keys that SavedSession does not hold are
  // lost in the rewrite.
  std::erase_if(*sessions, [&id](const SavedSession& s) { return s.id == id; });
  (void)platform::write_file_atomic(file, serialize_saved_sessions(*sessions));
}

// Starting from array() makes an empty list come out as [] rather than null.
nlohmann::ordered_json to_json(const std::vector<SavedSession>& list) {
  nlohmann::ordered_json a = nlohmann::ordered_json::array();
  for (const auto& s : list) a.push_back(to_json(s));
  return a;
}

}  // namespace tasven::terminal
