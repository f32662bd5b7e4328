#include "hook_installer/hook_installer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "util/file_text.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/spawn.h"
#include "platform/atomic_file.h"
#include "util/shell_words.h"
#include "util/strict_json.h"

namespace tasven::hooks {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kLog = "[hook-installer] ";

bool tool_matcher(std::string_view event) { return event == "PreToolUse" || event == "PostToolUse"; }

ordered_json hook_entry(std::string_view event, const std::string& command) {
  ordered_json entry = ordered_json::object();
  entry["hooks"] = ordered_json::array({ordered_json{{"command", command}, {"type", "command"}}});
  if (tool_matcher(event)) entry["matcher"] = "*";
  return entry;
}

template <class Json>
bool own_entry(const Json& entry) {
  if (!entry.is_object()) return false;
  auto hooks = entry.find("hooks");
  if (hooks == entry.end() || !hooks->is_array()) return false;
  for (const auto& h : *hooks) {
    if (!h.is_object()) continue;
    auto command = h.find("command");
    if (command != h.end() && command->is_string() &&
        command->template get_ref<const std::string&>().find(kScriptName) != std::string::npos)
      return true;
  }
  return false;
}

void remove_own_entries(ordered_json& entries) {
  ordered_json kept = ordered_json::array();
  for (auto& e : entries)
    if (!own_entry(e)) kept.push_back(std::move(e));
  entries = std::move(kept);
}

// An event's entries with the program's entry in the place of its first own entry (at the end
// when there is none) and no other own entry: a second run leaves the array as it is.
void place_own_entry(ordered_json& entries, ordered_json entry) {
  ordered_json placed = ordered_json::array();
  bool done = false;
  for (auto& e : entries) {
    if (!own_entry(e)) {
      placed.push_back(std::move(e));
    } else if (!done) {
      placed.push_back(entry);
      done = true;
    }
  }
  if (!done) placed.push_back(std::move(entry));
  entries = std::move(placed);
}

// A settings file as an object, with its members in the file's order. A file holding a
// repeated key is refused too: rewriting it would silently drop one of the two values.
Expected<ordered_json> read_settings(const std::string& text) {
  auto doc = util::parse_ordered_json_strict(text);
  if (!doc) return fail(doc.error());
  return std::move(*doc);
}

Status patch_settings(const fs::path& claude_dir, const std::string& command) {
  std::error_code ec;
  fs::create_directories(claude_dir, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  fs::path file = claude_dir / "settings.json";
  ordered_json settings = ordered_json::object();
  JsonLayout layout;
  if (fs::exists(file, ec)) {
    util::FileText read = util::read_file_text(file);
    if (!read.text) return fail(platform::os_error_text(read.error));
    auto doc = read_settings(*read.text);
    if (!doc) return fail(doc.error());
    if (!doc->is_object()) return fail("the settings are not a JSON object");
    layout = layout_of(*read.text);
    ordered_json patched = *doc;
    register_hooks(patched, command);
    if (patched == *doc) return Status::success();  // already right: the file stays as it is
    settings = std::move(patched);
  } else if (ec) {
    return fail(platform::os_error_text(ec.value()));
  } else {
    register_hooks(settings, command);
  }
  return platform::write_file_atomic(file, json_text(settings, layout));
}

void clean_local_settings(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  util::FileText read = util::read_file_text(file);
  if (!read.text) {
    platform::log_line(kLog, "failed to clean " + file.string() + ": " + platform::os_error_text(read.error));
    return;
  }
  auto doc = util::parse_ordered_json_strict(*read.text);
  if (!doc) return;  // not ours to judge: left alone
  const ordered_json before = *doc;
  if (!remove_own_hooks(*doc) || *doc == before) return;
  if (auto s = platform::write_file_atomic(file, json_text(*doc, layout_of(*read.text))); !s)
    platform::log_line(kLog, "failed to clean " + file.string() + ": " + s.error());
}

}  // namespace

fs::path hook_script_path(const fs::path& home) { return home / ".tasven-cli" / "hooks" / kScriptName; }

std::optional<fs::path> resolve_python3() {
  const char* path = std::getenv("PATH");
  auto found = platform::find_in_path("python3", path ? path : "");
  if (!found) return std::nullopt;
  platform::SpawnOptions o;
  o.argv = {found->string(), "-I", "-S", "-c", "import sys; sys.stdout.write(sys.executable)"};
  auto said = platform::run_with_input(std::move(o), "", 4096, std::chrono::seconds(10));
  if (!said || said->empty() || said->front() != '/') return found;
  fs::path interpreter(*said);
  std::error_code ec;
  if (!fs::is_regular_file(interpreter, ec) || ::access(interpreter.c_str(), X_OK) != 0) return found;
  return interpreter;
}

std::vector<std::string> forwarder_argv(const fs::path& script, const std::optional<fs::path>& python3) {
  return {python3 ? python3->string() : "python3", "-I", "-S", script.string()};
}

std::string hook_command(const fs::path& script, const std::optional<fs::path>& python3) {
  return hook_command(forwarder_argv(script, python3));
}

std::string hook_command(const std::vector<std::string>& words) { return util::shell_quoted_words(words); }

JsonLayout layout_of(std::string_view text) {
  JsonLayout layout;
  layout.final_newline = !text.empty() && text.back() == '\n';
  // The indent of the first line that begins inside the value: the first member's.
  size_t end = text.find_last_not_of(" \t\r\n");
  size_t line = text.find('\n');
  if (line == std::string_view::npos || end == std::string_view::npos || line >= end) {
    layout.indent = -1;  // all on one line
    return layout;
  }
  size_t i = line + 1;
  while (i < end && (text[i] == '\r' || text[i] == '\n')) ++i;
  size_t first = i;
  while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
  layout.indent = static_cast<int>(i - first);
  if (layout.indent > 0) layout.indent_char = text[first];
  return layout;
}

std::string json_text(const nlohmann::ordered_json& value, const JsonLayout& layout) {
  std::string text =
      value.dump(layout.indent, layout.indent_char, false, nlohmann::ordered_json::error_handler_t::replace);
  if (layout.final_newline) text += '\n';
  return text;
}

bool is_own_hook_entry(const json& entry) { return own_entry(entry); }
bool is_own_hook_entry(const ordered_json& entry) { return own_entry(entry); }

void register_hooks(ordered_json& settings, const std::string& command) {
  ordered_json& hooks = settings["hooks"];
  if (!hooks.is_object()) hooks = ordered_json::object();
  for (std::string_view event : kHookEvents) {
    ordered_json& entries = hooks[std::string(event)];
    if (!entries.is_array()) entries = ordered_json::array();
    place_own_entry(entries, hook_entry(event, command));
  }
}

bool remove_own_hooks(ordered_json& settings) {
  if (!settings.is_object()) return false;
  auto hooks = settings.find("hooks");
  if (hooks == settings.end() || !hooks->is_object()) return false;
  for (auto it = hooks->begin(); it != hooks->end();) {
    if (it->is_array()) {
      const size_t before = it->size();
      remove_own_entries(*it);
      // An array the program emptied goes; one the user left empty stays.
      if (it->empty() && before > 0) {
        it = hooks->erase(it);
        continue;
      }
    }
    ++it;
  }
  if (hooks->empty()) settings.erase(hooks);
  return true;
}

std::optional<std::vector<std::string>> install_claude_hooks(const std::optional<fs::path>& home,
                                                             const std::optional<fs::path>& python3) {
  if (!home) {
    platform::log_line(kLog, "no home dir \u2014 skipping");
    return std::nullopt;
  }
  const fs::path script = hook_script_path(*home);
  std::error_code ec;
  fs::create_directories(script.parent_path(), ec);
  Status written = ec ? Status(fail(platform::os_error_text(ec.value())))
                      : platform::write_file_atomic(script, kForwarderScript);
  if (!written) {
    platform::log_line(kLog, "failed to write hook script: " + written.error());
    return std::nullopt;
  }
  const fs::path claude_dir = *home / ".claude";
  if (auto s = patch_settings(claude_dir, hook_command(script, python3)); !s)
    platform::log_line(kLog, "failed to patch " + (claude_dir / "settings.json").string() + ": " + s.error());
  clean_local_settings(claude_dir / "settings.local.json");
  if (!python3) {
    platform::log_line(kLog, "python3 is not on PATH: hooks installed, but agent status will come from the "
                             "terminal output only");
    return std::nullopt;
  }
  return forwarder_argv(script, python3);
}

}  // namespace tasven::hooks
