/*
 * Turns one session file of an agent tool into a SavedSession. Each reader opens the file,
 * collects id, folder, title and message count in a Gathered, and passes that to finish, which
 * builds the record. Hermes files are parsed whole as one JSON document; the other readers go
 * through the file line by line with a callback that updates the same Gathered, so the order of
 * lines matters: the first user text that gives a non-empty title keeps its place, while a later
 * session id replaces an earlier one. The caller's ReadScratch lends the buffers and the parser.
 */
#include "workspace/session_readers.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "util/utf8.h"
#include "workspace/session_text.h"
#include "platform/unique_fd.h"

namespace tasven::workspace {

namespace {

using simdjson::dom::element;
using platform::UniqueFd;

// What a reader gathers while it reads one file.
struct Gathered {
  std::string session_id;
  std::string cwd;
  std::string title;
  uint32_t messages = 0;

  void count() {
    // Stops at the largest value, since wrapping round to 0 would make a huge session look empty.
    if (messages < std::numeric_limits<uint32_t>::max()) ++messages;
  }
};

SavedSession finish(const HistoryCandidate& c, const struct stat& st, Gathered g, std::string_view id_prefix,
                    std::string_view default_title) {
  SavedSession s;
  // Must come before session_id is moved into session_token below. Only id carries the tool's
  // prefix; session_token keeps the bare value.
  s.id = std::string(id_prefix) + g.session_id;
  s.name = g.title.empty() ? std::string(default_title) : std::move(g.title);
  s.tool = c.tool;
  s.cwd = std::move(g.cwd);
  s.session_token = std::move(g.session_id);
  // Uses the status filled in when the file was opened, not the candidate's mtime, which the
  // folder listing took earlier.
  s.saved_at = millis_text(st.st_mtim);
  s.file_path = util::decode_utf8_lossy(c.path);
  s.turn_count = turns_from_count(g.messages);
  return s;
}

// The first element of `content` (an array) whose "type" is one of `types` (any type when
// empty) and whose "text" is a string that is not injected text.
std::optional<std::string_view> first_user_text(element content, std::initializer_list<std::string_view> types) {
  simdjson::dom::array items;
  // Content that is a plain string gives nothing here; read_generic_session handles that form
  // itself before it calls this.
  if (content.get(items) != simdjson::SUCCESS) return std::nullopt;
  for (element item : items) {
    if (types.size() != 0) {
      auto type = string_member(item, "type");
      if (!type || std::find(types.begin(), types.end(), *type) == types.end()) continue;
    }
    auto text = string_member(item, "text");
    if (text && !is_injected_text(*text)) return text;
  }
  return std::nullopt;
}

// Opens a JSON Lines file and starts the session id at the file's stem.
struct JsonLinesFile {
  UniqueFd fd;
  struct stat st {};
  Gathered g;
};

std::optional<JsonLinesFile> open_json_lines(const HistoryCandidate& c) {
  JsonLinesFile f;
  auto fd = open_regular_file(c.path, f.st);
  if (!fd) return std::nullopt;
  // Owned before the stem is checked, so the early return below closes the descriptor.
  f.fd.reset(*fd);
  std::string_view stem = stem_of(file_name_of(c.path));
  if (stem.empty()) return std::nullopt;
  f.g.session_id = util::decode_utf8_lossy(stem);
  return f;
}

// An absent or empty value leaves the target alone, so an id taken from the file's stem survives
// lines that carry none.
void set_if_nonempty(std::string& target, std::optional<std::string_view> value) {
  if (value && !value->empty()) target.assign(*value);
}

}  // namespace

std::optional<SavedSession> read_hermes_session(const HistoryCandidate& c, ReadScratch& scratch) {
  struct stat st {};
  auto raw = open_regular_file(c.path, st);
  if (!raw) return std::nullopt;
  UniqueFd fd(*raw);
  // Fills scratch.whole, which is parsed next. The parsed strings belong to the parser, so what
  // the record needs is copied into g.
  if (!read_whole(fd.get(), scratch)) return std::nullopt;
  element doc;
  // The parser checks UTF-8 as it goes: a file that is not UTF-8 text is not listed.
  if (scratch.parser.parse(scratch.whole).get(doc) != simdjson::SUCCESS) return std::nullopt;

  Gathered g;
  if (auto id = string_member(doc, "session_id")) {
    g.session_id.assign(*id);
  } else {
    std::string_view stem = stem_of(file_name_of(c.path));
    // A stem that is not UTF-8 is given up for "unknown", whereas open_json_lines decodes such a
    // stem lossily.
    g.session_id = util::is_valid_utf8(stem) ? std::string(stem) : "unknown";
  }
  simdjson::dom::array messages;
  // Without a messages array the session is still listed, with 0 turns and the default title.
  if (doc["messages"].get(messages) == simdjson::SUCCESS) {
    for (element m : messages) {
      std::string_view role = string_or_empty(m, "role");
      if (role == "user") {
        g.count();
        if (g.title.empty()) {
          if (auto content = string_member(m, "content")) {
            // Hermes marks its own notes with brackets, not with the tags of the other tools.
            std::string_view t = trim_space(*content);
            // 6 and 8 are the lengths of the two marks. A skipped note has already been counted as
            // a message, and the next user message may still give the title.
            if (!t.empty() && t.substr(0, 6) != "[Note:" && t.substr(0, 8) != "[CONTEXT") g.title = title_from_text(t);
          }
        }
      } else if (role == "assistant") {
        g.count();
      }
    }
  }
  return finish(c, st, std::move(g), "hermes_native_", "Hermes Agent Session");
}

std::optional<SavedSession> read_codex_session(const HistoryCandidate& c, ReadScratch& scratch) {
  auto f = open_json_lines(c);
  if (!f) return std::nullopt;
  Gathered& g = f->g;
  for_each_json_line(f->fd.get(), scratch, [&](element line) {
    std::string_view type = string_or_empty(line, "type");
    auto payload = member(line, "payload");
    if (!payload) return;
    if (type == "session_meta") {
      set_if_nonempty(g.session_id, string_member(*payload, "id"));
      set_if_nonempty(g.cwd, string_member(*payload, "cwd"));
      return;
    }
    // Two line forms hold a message: a response_item whose payload has the type "message", and a
    // user_message. Both take the role from the payload, so one without a role counts nothing.
    bool message = (type == "response_item" && string_or_empty(*payload, "type") == "message") || type == "user_message";
    if (!message) return;
    std::string_view role = string_or_empty(*payload, "role");
    if (role == "user" || role == "assistant") g.count();
    if (role == "user" && g.title.empty()) {
      if (auto content = member(*payload, "content"))
        if (auto text = first_user_text(*content, {"input_text", "text"})) g.title = title_from_text(*text);
    }
  });
  return finish(c, f->st, std::move(f->g), "codex_native_", "Codex Session");
}

std::optional<SavedSession> read_gemini_session(const HistoryCandidate& c, const GeminiProjectMap& projects,
                                                ReadScratch& scratch) {
  auto f = open_json_lines(c);
  if (!f) return std::nullopt;
  Gathered& g = f->g;
  // ~/.gemini/tmp/<project>/chats/<file>: the project's name is two folders up.
  std::string_view folder = parent_of(c.path);
  // For "/h/tmp/p/chats/a.jsonl" folder is "/h/tmp/p/chats", its parent is "/h/tmp/p", and project
  // becomes "p".
  std::string_view project = folder.empty() || folder == "/" ? std::string_view{} : file_name_of(parent_of(folder));
  if (!project.empty() && project != "/" && util::is_valid_utf8(project)) {
    auto it = projects.find(std::string(project));
    // A project that the map does not know shows its bare name in place of a folder.
    g.cwd = it != projects.end() ? it->second : std::string(project);
  }
  for_each_json_line(f->fd.get(), scratch, [&](element line) {
    set_if_nonempty(g.session_id, string_member(line, "sessionId"));
    std::string_view type = string_or_empty(line, "type");
    if (type == "user" || type == "gemini") g.count();
    if (type == "user" && g.title.empty()) {
      if (auto content = member(line, "content"))
        if (auto text = first_user_text(*content, {})) g.title = title_from_text(*text);
    }
  });
  return finish(c, f->st, std::move(f->g), "gemini_native_", "Gemini Session");
}

std::optional<SavedSession> read_generic_session(const HistoryCandidate& c, ReadScratch& scratch) {
  auto f = open_json_lines(c);
  if (!f) return std::nullopt;
  Gathered& g = f->g;
  for_each_json_line(f->fd.get(), scratch, [&](element line) {
    set_if_nonempty(g.session_id, string_member(line, "sessionId"));
    // The first non-empty cwd stays, unlike the session id above, where the last one wins.
    if (g.cwd.empty()) set_if_nonempty(g.cwd, string_member(line, "cwd"));
    std::optional<element> message;
    // An object under "message" takes precedence; a payload is looked at only without one, and
    // must itself have the type "message".
    if (auto m = member(line, "message"); m && m->is_object()) {
      message = m;
    } else if (auto p = member(line, "payload"); p && p->is_object() && string_or_empty(*p, "type") == "message") {
      message = p;
    }
    if (!message) return;
    auto role = string_member(*message, "role");
    if (!role) return;
    if (*role == "assistant") {
      g.count();
    } else if (*role == "user") {
      g.count();
      // Only the search for a title ends here; the message has been counted already.
      if (!g.title.empty()) return;
      auto content = member(*message, "content");
      if (!content) return;
      std::string_view text;
      if (content->get(text) == simdjson::SUCCESS) {
        if (!is_injected_text(text)) g.title = title_from_text(text);
      } else if (auto first = first_user_text(*content, {"text", "input_text"})) {
        g.title = title_from_text(*first);
      }
    }
  });
  // Comes after all lines are read, because a cwd written in the file outranks one guessed from
  // the folder's name. The guess stays empty when no such folder exists.
  if (g.cwd.empty()) {
    std::string_view folder = file_name_of(parent_of(c.path));
    if (util::is_valid_utf8(folder)) g.cwd = cwd_from_folder_name(folder);
  }
  // Tool keys are ASCII: "claude" gives "Claude Session".
  std::string default_title = c.tool;
  if (!default_title.empty() && default_title[0] >= 'a' && default_title[0] <= 'z') default_title[0] -= 'a' - 'A';
  default_title += " Session";
  return finish(c, f->st, std::move(f->g), c.tool + "_native_", default_title);
}

// Every failure gives an empty map rather than an error; read_gemini_session then falls back to
// the project's name.
GeminiProjectMap load_gemini_project_map(const std::filesystem::path& home) {
  GeminiProjectMap map;
  struct stat st {};
  auto raw = open_regular_file((home / ".gemini" / "projects.json").string(), st);
  if (!raw) return map;
  UniqueFd fd(*raw);
  ReadScratch scratch;
  if (!read_whole(fd.get(), scratch)) return map;
  // nlohmann keeps object members sorted by key bytes, which is the order the map is built in.
  nlohmann::json doc = nlohmann::json::parse(scratch.whole, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return map;
  auto projects = doc.find("projects");
  if (projects == doc.end() || !projects->is_object()) return map;
  // Assignment lets a later folder replace an earlier one: {"/a": "x", "/b": "x"} maps x to "/b".
  for (const auto& [folder, name] : projects->items())
    if (name.is_string()) map[name.get<std::string>()] = folder;
  return map;
}

}  // namespace tasven::workspace
