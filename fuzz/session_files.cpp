// The agent tools' session files, which the history list reads from the user's home: any
// bytes there must give a record that the page can show (valid UTF-8 everywhere, a short
// one-line title, an id made of the tool's prefix and the session id, a turn count the file
// can hold) or, where the format allows, no record; never a crash or a read outside the
// store.
//
// Input: one byte choosing the reader, then the file's bytes.
#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "support/check.h"
#include "support/scratch.h"
#include "util/utf8.h"
#include "workspace/opencode_sessions.h"
#include "workspace/session_readers.h"
#include "workspace/session_text.h"

namespace {

namespace fs = std::filesystem;
namespace h = tasven::workspace;
using tasven::fuzz::shown;

enum Reader : uint8_t { kClaude, kOpenClaw, kCodex, kGemini, kHermes, kOpenCode, kGeminiProjects, kReaders };

const fs::path& root() { return tasven::fuzz::scratch_folder(); }

// storage/message/ses_known holds four messages (two turns); storage/counted, next to it,
// holds six, which only a session id that climbs out of storage/message could count.
const fs::path& opencode_folder() {
  static const fs::path folder = [] {
    fs::path f = root() / "opencode";
    for (int i = 0; i < 4; ++i) tasven::fuzz::put_fresh_file(f / "storage/message/ses_known" / ("msg_" + std::to_string(i) + ".json"), "{}");
    for (int i = 0; i < 6; ++i) tasven::fuzz::put_fresh_file(f / "storage/counted" / ("msg_" + std::to_string(i) + ".json"), "{}");
    return f;
  }();
  return folder;
}

// `titled`: the reader makes the title from the first question (OpenCode's files carry
// their own, which is shown as it stands).
void check_record(const h::SavedSession& s, std::string_view tool, std::string_view prefix, const std::string& path,
                  std::string_view text, bool titled = true) {
  auto story = [&](const std::string& what) {
    return what + " (" + std::string(tool) + ") " + shown(text) + "\n record " + shown(h::to_json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  };
  for (const std::string* field : {&s.id, &s.name, &s.tool, &s.cwd, &s.saved_at})
    FUZZ_CHECK(tasven::util::is_valid_utf8(*field), story("a field is not UTF-8"));
  FUZZ_CHECK(s.session_token && tasven::util::is_valid_utf8(*s.session_token), story("no session id, or not UTF-8"));
  FUZZ_CHECK(s.file_path == path, story("wrong file path"));
  FUZZ_CHECK(s.tool == tool, story("wrong tool"));
  FUZZ_CHECK(s.id == std::string(prefix) + *s.session_token, story("the id is not the prefix and the session id"));
  FUZZ_CHECK(!s.name.empty(), story("no title"));
  if (titled)
    FUZZ_CHECK(s.name.find('\n') == std::string::npos && tasven::util::count_chars(s.name) <= h::kTitleChars + 3,
               story("the title is longer than a title or more than one line"));
  FUZZ_CHECK(s.saved_at.find_first_not_of("0123456789") == std::string::npos, story("saved_at is not a number"));
  FUZZ_CHECK(s.turn_count.has_value(), story("no turn count"));
  (void)h::to_json(s).dump();  // what the page gets; throws on text that is not UTF-8
}

void json_lines_reader(Reader which, std::string_view text) {
  static h::ReadScratch scratch;
  const h::GeminiProjectMap projects{{"proj", "/work/proj"}};
  fs::path file;
  h::HistoryCandidate c;
  std::optional<h::SavedSession> s;
  std::string_view prefix;
  switch (which) {
    case kClaude:
    case kOpenClaw:
      file = root() / "claude/projects/-tmp-fuzz-proj/5f0c2a9e-session.jsonl";
      c = {file.string(), {}, which == kClaude ? "claude" : "openclaw"};
      tasven::fuzz::put_fresh_file(file, text);
      s = h::read_generic_session(c, scratch);
      prefix = which == kClaude ? "claude_native_" : "openclaw_native_";
      break;
    case kCodex:
      file = root() / "codex/sessions/2026/01/02/rollout-1.jsonl";
      c = {file.string(), {}, "codex"};
      tasven::fuzz::put_fresh_file(file, text);
      s = h::read_codex_session(c, scratch);
      prefix = "codex_native_";
      break;
    default:
      file = root() / "gemini/tmp/proj/chats/session-1.jsonl";
      c = {file.string(), {}, "gemini"};
      tasven::fuzz::put_fresh_file(file, text);
      s = h::read_gemini_session(c, projects, scratch);
      prefix = "gemini_native_";
      break;
  }
  FUZZ_CHECK(s.has_value(), "no record for a file that opens " + shown(text));
  check_record(*s, c.tool, prefix, c.path, text);
  // Every message is a line of its own: no more turns than half the lines, rounded up.
  const uint32_t lines = static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n')) + 1;
  FUZZ_CHECK(*s->turn_count <= (lines + 1) / 2, "more turns than lines can hold " + shown(text));
  if (which == kGemini)
    FUZZ_CHECK(s->cwd == "/work/proj", "the project's folder from projects.json is not the working folder");
}

void hermes_reader(std::string_view text) {
  static h::ReadScratch scratch;
  const fs::path file = root() / "hermes/sessions/session_20260102.json";
  tasven::fuzz::put_fresh_file(file, text);
  h::HistoryCandidate c{file.string(), {}, "hermes"};
  auto s = h::read_hermes_session(c, scratch);
  simdjson::dom::parser parser;
  const bool parses = parser.parse(simdjson::padded_string(text)).error() == simdjson::SUCCESS;
  FUZZ_CHECK(s.has_value() == parses, "listed only when the file is one JSON document " + shown(text));
  if (s) check_record(*s, "hermes", "hermes_native_", c.path, text);
}

void opencode_reader(std::string_view text) {
  const fs::path folder = opencode_folder();
  const fs::path file = folder / "storage/session/proj/ses_fuzz.json";
  tasven::fuzz::put_fresh_file(file, text);
  auto list = h::read_opencode_storage(folder);
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  const bool listed = !doc.is_discarded() && doc.is_object() && doc.contains("id") && doc["id"].is_string();
  FUZZ_CHECK(list.size() == (listed ? 1u : 0u), "listed only when the file is an object with an id " + shown(text));
  if (!listed) return;
  const h::SavedSession& s = list.front();
  check_record(s, "opencode", "opencode_native_", file.string(), text, /*titled=*/false);
  FUZZ_CHECK(*s.session_token == doc["id"].get<std::string>(), "the session id is not the file's");
  const auto title = doc.find("title");
  const bool has_title = title != doc.end() && title->is_string() && !title->get<std::string>().empty();
  FUZZ_CHECK(s.name == (has_title ? title->get<std::string>() : "OpenCode Session"), "the title is not the file's");
  FUZZ_CHECK(*s.turn_count == (*s.session_token == "ses_known" ? 2u : 1u),
             "messages counted outside the session's own folder, id " + shown(*s.session_token));
}

void gemini_projects(std::string_view text) {
  const fs::path home = root() / "home";
  tasven::fuzz::put_fresh_file(home / ".gemini/projects.json", text);
  const h::GeminiProjectMap map = h::load_gemini_project_map(home);
  nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
  const nlohmann::json* projects =
      !doc.is_discarded() && doc.is_object() && doc.contains("projects") && doc["projects"].is_object() ? &doc["projects"]
                                                                                                          : nullptr;
  FUZZ_CHECK(projects || map.empty(), "projects from a file without a projects object " + shown(text));
  size_t names = 0;
  if (projects)
    for (const auto& [folder, name] : projects->items())
      if (name.is_string()) {
        ++names;
        auto it = map.find(name.get<std::string>());
        FUZZ_CHECK(it != map.end() && (*projects)[it->second] == name, "a project name is lost or maps to another's folder " + shown(text));
      }
  FUZZ_CHECK(map.size() <= names, "more projects than names " + shown(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const auto which = static_cast<Reader>(data[0] % kReaders);
  const std::string_view text = tasven::fuzz::as_text(data + 1, size - 1);
  switch (which) {
    case kHermes: hermes_reader(text); break;
    case kOpenCode: opencode_reader(text); break;
    case kGeminiProjects: gemini_projects(text); break;
    default: json_lines_reader(which, text); break;
  }
  return 0;
}
