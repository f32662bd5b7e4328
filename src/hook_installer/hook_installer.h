#pragma once
// Makes the agents report their activity to the hook server: writes the forwarder script and
// registers it in the user's Claude Code settings at every start. Codex and Gemini CLI are
// given the script per session (the launcher and the pane wiring).
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tasven::hooks {

namespace fs = std::filesystem;

// The forwarder script's text (Python 3).
extern const std::string_view kForwarderScript;

// Marks the program's own entries in Claude Code's settings, wherever the script lived.
inline constexpr std::string_view kScriptName = "tasven-cli-hook.py";

// The events the script is registered for in Claude Code's settings, in order.
inline constexpr std::string_view kHookEvents[] = {"SessionStart", "UserPromptSubmit", "PreToolUse", "PostToolUse",
                                                    "Notification", "Stop",         "StopFailure"};

// home/.tasven-cli/hooks/tasven-cli-hook.py
fs::path hook_script_path(const fs::path& home);

// The interpreter behind `python3` on the program's PATH, asked for its own path; `python3`
// itself when it cannot say; none without one. A version manager's `python3` is a script that
// finds and starts the interpreter, many times slower to start than the interpreter itself: a
// delay that every report of every turn would wait.
std::optional<fs::path> resolve_python3();

// The words that run the script: the interpreter ("python3" when none is given), "-I" (no
// PYTHON* variables or user folders reach the script), "-S" (no site packages, whose start-up
// files the script, which needs only the standard library, would wait for) and the script.
std::vector<std::string> forwarder_argv(const fs::path& script, const std::optional<fs::path>& python3 = std::nullopt);

// What Claude Code and Gemini CLI run (through a shell): the words, each as one POSIX
// single-quoted word, so no character of a path can change the command.
std::string hook_command(const std::vector<std::string>& words);
// hook_command of forwarder_argv.
std::string hook_command(const fs::path& script, const std::optional<fs::path>& python3 = std::nullopt);

// An entry of an event's array that holds a hook whose command mentions the script.
bool is_own_hook_entry(const nlohmann::json& entry);
bool is_own_hook_entry(const nlohmann::ordered_json& entry);

// The settings object with the program's hook (a command hook running `command`) once for each
// of kHookEvents: in the place of the first hook of the program's in the event's entries, in
// the entry that held it, whose matcher and other hooks stay; in an entry of its own at the end
// of the event's array when there is none. No other hook of the program's is left, nor an
// entry that only they filled; every other member is kept where it was.
void register_hooks(nlohmann::ordered_json& settings, const std::string& command);

// Removes the program's hooks from a settings object, an entry and an event's array that they
// alone filled and `hooks` when it is then empty. False when the value does not have the shape
// (an object whose `hooks` is an object), and then nothing changed.
bool remove_own_hooks(nlohmann::ordered_json& settings);

// How a JSON file is laid out, so that a rewrite keeps it: the indent of its members (-1:
// all on one line) and its character, and whether the text ends with a line end.
struct JsonLayout {
  int indent = 2;
  char indent_char = ' ';
  bool final_newline = false;
};
JsonLayout layout_of(std::string_view text);
// The value laid out as `layout` says.
std::string json_text(const nlohmann::ordered_json& value, const JsonLayout& layout);

// Writes the script, patches home/.claude/settings.json and cleans settings.local.json. The
// script runs as the user at every turn of every agent: its folder and the program's folder are
// made 0700 whatever the umask, and when either is a link, another user's, or writable by
// others, the script is not written, the program's hooks are taken out of both settings files
// and a line says so (the agents then start without reporting their turns). A settings file is
// changed only while no other program has changed it since it was read (read again otherwise),
// keeps its members' order, its numbers as written and its layout, and one that is already
// right is not written at all. Every failure is logged with the "[hook-installer] " prefix and
// never stops the program; a settings file that cannot be read or parsed as an object is left
// as it is. Without
// `python3` (resolve_python3) the hooks are registered with "python3" all the same and a line
// says that hook statuses cannot arrive. Gives the words that run the script (forwarder_argv)
// when it was written and there is an interpreter.
std::optional<std::vector<std::string>> install_claude_hooks(const std::optional<fs::path>& home,
                                                             const std::optional<fs::path>& python3);

}  // namespace tasven::hooks
