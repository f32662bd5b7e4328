#include "hook_installer/hook_installer.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <chrono>
#include <cstdlib>
#include <system_error>

#include "util/file_text.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/spawn.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"
#include "util/shell_words.h"
#include "util/strict_json.h"

namespace tasven::hooks {

namespace {

using nlohmann::json;
using nlohmann::ordered_json;

constexpr std::string_view kLog = "[hook-installer] ";

bool tool_matcher(std::string_view event) { return event == "PreToolUse" || event == "PostToolUse"; }

ordered_json hook_object(const std::string& command) { return ordered_json{{"command", command}, {"type", "command"}}; }

ordered_json hook_entry(std::string_view event, const std::string& command) {
  ordered_json entry = ordered_json::object();
  entry["hooks"] = ordered_json::array({hook_object(command)});
  if (tool_matcher(event)) entry["matcher"] = "*";
  return entry;
}

template <class Json>
bool own_hook(const Json& hook) {
  if (!hook.is_object()) return false;
  auto command = hook.find("command");
  return command != hook.end() && command->is_string() &&
         command->template get_ref<const std::string&>().find(kScriptName) != std::string::npos;
}

template <class Json>
bool own_entry(const Json& entry) {
  if (!entry.is_object()) return false;
  auto hooks = entry.find("hooks");
  if (hooks == entry.end() || !hooks->is_array()) return false;
  return std::any_of(hooks->begin(), hooks->end(), [](const Json& h) { return own_hook(h); });
}

// The entry's hooks with the program's taken out, and `ours` in the place of the first of
// them when given; the entry's matcher and the user's hooks stay as they were.
void replace_own_hooks(ordered_json& entry, const std::optional<ordered_json>& ours) {
  ordered_json kept = ordered_json::array();
  bool placed = false;
  for (auto& h : entry["hooks"]) {
    if (!own_hook(h)) {
      kept.push_back(std::move(h));
    } else if (ours && !placed) {
      kept.push_back(*ours);
      placed = true;
    }
  }
  entry["hooks"] = std::move(kept);
}

// An event's entries without the program's hooks; an entry that held nothing else goes.
void remove_own_entries(ordered_json& entries) {
  ordered_json kept = ordered_json::array();
  for (auto& e : entries) {
    if (own_entry(e)) {
      replace_own_hooks(e, std::nullopt);
      if (e["hooks"].empty()) continue;
    }
    kept.push_back(std::move(e));
  }
  entries = std::move(kept);
}

// An event's entries with the program's hook in the place of its first own hook (in a new
// entry at the end when there is none) and no other own hook: a second run leaves the array
// as it is. The entry that holds it keeps the user's other hooks and its matcher.
void place_own_hook(ordered_json& entries, std::string_view event, const std::string& command) {
  ordered_json placed = ordered_json::array();
  bool done = false;
  for (auto& e : entries) {
    if (own_entry(e)) {
      replace_own_hooks(e, done ? std::nullopt : std::optional(hook_object(command)));
      done = true;
      if (e["hooks"].empty()) continue;
    }
    placed.push_back(std::move(e));
  }
  if (!done) placed.push_back(hook_entry(event, command));
  entries = std::move(placed);
}

constexpr int kAttempts = 100;
constexpr size_t kSettingsMaxBytes = 16u << 20;

enum class IfMissing { Create, Nothing };
// What a file that holds no JSON object is: an error to report, or a file left alone as not
// ours to judge.
enum class NotAnObject { Error, LeftAlone };

// Applies `change` to the JSON object in `file` as it is at the moment it is replaced: the
// file is read, changed and put in place only while no other program (the agent itself, the
// user's editor) has changed it since; otherwise it is read again. A file that is a link is
// changed where it points. Numbers keep the text they were written in, members their order,
// the file its layout; a file `change` leaves as it is, is not written. `change` says false
// when the object does not have the shape it knows: nothing is written then.
Status change_settings(fs::path file, const std::function<bool(ordered_json&)>& change, IfMissing if_missing,
                       NotAnObject not_object) {
  std::error_code ec;
  if (fs::is_symlink(file, ec)) {
    fs::path target = fs::canonical(file, ec);
    if (ec) return fail(platform::os_error_text(ec.value()));
    file = std::move(target);
  }
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto seen = platform::read_file_snapshot(file, kSettingsMaxBytes);
    if (!seen) return fail(seen.error());
    util::RawNumbers raw;
    ordered_json settings = ordered_json::object();
    JsonLayout layout;
    if (seen->exists) {
      // A file holding a repeated key is refused too: rewriting it would silently drop one
      // of the two values.
      auto doc = util::parse_ordered_json_strict(seen->text, raw);
      if ((!doc || !doc->is_object()) && not_object == NotAnObject::LeftAlone) return Status::success();
      if (!doc) return fail(doc.error());
      if (!doc->is_object()) return fail("the settings are not a JSON object");
      layout = layout_of(seen->text);
      settings = std::move(*doc);
    } else if (if_missing == IfMissing::Nothing) {
      return Status::success();
    }
    const ordered_json before = settings;
    if (!change(settings) || (seen->exists && settings == before)) return Status::success();
    auto done =
        platform::replace_file_if_unchanged(file, util::with_raw_numbers(json_text(settings, layout), raw), *seen);
    if (!done) return fail(done.error());
    if (*done == platform::Replaced::Yes) return Status::success();
  }
  return fail("another program changed it each of " + std::to_string(kAttempts) +
              " times it was about to be written; it is left as it is");
}

Status patch_settings(const fs::path& claude_dir, const std::string& command) {
  std::error_code ec;
  fs::create_directories(claude_dir, ec);
  if (ec) return fail(platform::os_error_text(ec.value()));
  return change_settings(
      claude_dir / "settings.json",
      [&](ordered_json& settings) {
        register_hooks(settings, command);
        return true;
      },
      IfMissing::Create, NotAnObject::Error);
}

// The hook script runs as the user at every turn of every agent: the folder it is in and the
// one above are made the user's alone, and refused when someone else could put a file there.
Status forwarder_folders(const fs::path& script) {
  for (const fs::path& dir : {script.parent_path().parent_path(), script.parent_path()})
    if (auto made = platform::user_only_dir(dir); !made) return fail(made.error());
  return Status::success();
}

// Takes the program's hooks out of `file`.
Status withdraw_hooks(const fs::path& file, NotAnObject not_object) {
  return change_settings(
      file, [](ordered_json& settings) { return remove_own_hooks(settings); }, IfMissing::Nothing, not_object);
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
    place_own_hook(entries, event, command);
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
  const fs::path claude_dir = *home / ".claude";
  if (Status place = forwarder_folders(script); !place) {
    platform::log_line(kLog, "the hook script's folder is refused: " + place.error() +
                                 "; the agents start without reporting their turns");
    for (const char* name : {"settings.json", "settings.local.json"})
      if (Status s = withdraw_hooks(claude_dir / name, NotAnObject::LeftAlone); !s)
        platform::log_line(kLog, "failed to clean " + (claude_dir / name).string() + ": " + s.error());
    return std::nullopt;
  }
  // The file itself is replaced, never a file a link there points at; its mode is the
  // user's alone whatever an older copy had.
  Status written = platform::write_file_atomic(script, kForwarderScript, {}, platform::TempOnFailure::Remove,
                                               platform::TargetLink::Replace);
  if (written && ::chmod(script.c_str(), 0600) != 0) written = Status(fail("chmod: " + platform::last_os_error()));
  if (!written) {
    platform::log_line(kLog, "failed to write hook script: " + written.error());
    return std::nullopt;
  }
  if (auto s = patch_settings(claude_dir, hook_command(script, python3)); !s)
    platform::log_line(kLog, "failed to patch " + (claude_dir / "settings.json").string() + ": " + s.error());
  if (Status s = withdraw_hooks(claude_dir / "settings.local.json", NotAnObject::LeftAlone); !s)
    platform::log_line(kLog, "failed to clean " + (claude_dir / "settings.local.json").string() + ": " + s.error());
  if (!python3) {
    platform::log_line(kLog, "python3 is not on PATH: hooks installed, but agent status will come from the "
                             "terminal output only");
    return std::nullopt;
  }
  return forwarder_argv(script, python3);
}

}  // namespace tasven::hooks
