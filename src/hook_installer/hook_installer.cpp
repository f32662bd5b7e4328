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
#include "util/strict_json.h"

namespace tasven::hooks {

namespace {

using nlohmann::json;

constexpr std::string_view kLog = "[hook-installer] ";

bool tool_matcher(std::string_view event) { return event == "PreToolUse" || event == "PostToolUse"; }

json hook_entry(std::string_view event, const std::string& command) {
  json entry = json::object();
  entry["hooks"] = json::array({json{{"command", command}, {"type", "command"}}});
  if (tool_matcher(event)) entry["matcher"] = "*";
  return entry;
}

void remove_own_entries(json& entries) {
  json kept = json::array();
  for (auto& e : entries)
    if (!is_own_hook_entry(e)) kept.push_back(std::move(e));
  entries = std::move(kept);
}

// A settings file as an object. A file holding a repeated key is refused too: rewriting it
// would silently drop one of the two values.
Expected<json> read_settings(const fs::path& file) {
  util::FileText read = util::read_file_text(file);
  if (!read.text) return fail(platform::os_error_text(read.error));
  auto doc = util::parse_json_strict(*read.text);
  if (!doc) return fail(doc.error());
  return std::move(*doc);
}

Status patch_settings(const fs::path& claude_dir, const std::string& command) {
  std::error_code ec;
  fs::create_directories(claude_dir, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  fs::path file = claude_dir / "settings.json";
  json settings = json::object();
  if (fs::exists(file, ec)) {
    auto read = read_settings(file);
    if (!read) return fail(read.error());
    if (!read->is_object()) return fail("the settings are not a JSON object");
    settings = std::move(*read);
  } else if (ec) {
    return fail(platform::os_error_text(ec.value()));
  }
  register_hooks(settings, command);
  return platform::write_file_atomic(file, util::pretty_json(settings));
}

void clean_local_settings(const fs::path& file) {
  std::error_code ec;
  if (!fs::exists(file, ec)) return;
  util::FileText read = util::read_file_text(file);
  if (!read.text) {
    platform::log_line(kLog, "failed to clean " + file.string() + ": " + platform::os_error_text(read.error));
    return;
  }
  auto doc = util::parse_json_strict(*read.text);
  if (!doc || !remove_own_hooks(*doc)) return;  // not ours to judge: left alone
  if (auto s = platform::write_file_atomic(file, util::pretty_json(*doc)); !s)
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

std::string hook_command(const std::vector<std::string>& words) {
  // Inside single quotes a POSIX shell takes every character literally; a single quote
  // itself ends the quoted part, is given escaped, and a new quoted part begins.
  std::string command;
  for (const std::string& word : words) {
    if (!command.empty()) command += ' ';
    command += '\'';
    for (char c : word) {
      if (c == '\'')
        command += "'\\''";
      else
        command.push_back(c);
    }
    command += '\'';
  }
  return command;
}

bool is_own_hook_entry(const json& entry) {
  if (!entry.is_object()) return false;
  auto hooks = entry.find("hooks");
  if (hooks == entry.end() || !hooks->is_array()) return false;
  for (const auto& h : *hooks) {
    if (!h.is_object()) continue;
    auto command = h.find("command");
    if (command != h.end() && command->is_string() &&
        command->get_ref<const std::string&>().find(kScriptName) != std::string::npos)
      return true;
  }
  return false;
}

void register_hooks(json& settings, const std::string& command) {
  json& hooks = settings["hooks"];
  if (!hooks.is_object()) hooks = json::object();
  for (std::string_view event : kHookEvents) {
    json& entries = hooks[std::string(event)];
    if (!entries.is_array()) entries = json::array();
    remove_own_entries(entries);
    entries.push_back(hook_entry(event, command));
  }
}

bool remove_own_hooks(json& settings) {
  if (!settings.is_object()) return false;
  auto hooks = settings.find("hooks");
  if (hooks == settings.end() || !hooks->is_object()) return false;
  for (auto it = hooks->begin(); it != hooks->end();) {
    if (it->is_array()) {
      remove_own_entries(*it);
      if (it->empty()) {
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
