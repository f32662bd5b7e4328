#pragma once
// Makes Claude Code report its activity to the hook server: writes the forwarder script and
// registers it in the user's Claude Code settings at every start.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tasven::hooks {

namespace fs = std::filesystem;

// The forwarder script's text (Python 3).
extern const std::string_view kForwarderScript;

// Marks the program's own entries in Claude Code's settings, wherever the script lived.
inline constexpr std::string_view kScriptName = "tasven-cli-hook.py";

// The events the script is registered for, in order.
inline constexpr std::string_view kHookEvents[] = {"UserPromptSubmit", "PreToolUse", "PostToolUse", "Notification",
                                                    "Stop"};

// home/.tasven-cli/hooks/tasven-cli-hook.py
fs::path hook_script_path(const fs::path& home);

// What Claude Code runs (through a shell): python3 and the script path as one POSIX
// single-quoted word, so no character of the path can change the command.
std::string hook_command(const fs::path& script);

// An entry of an event's array that holds a hook whose command mentions the script.
bool is_own_hook_entry(const nlohmann::json& entry);

// The settings object with the program's entries of the five events replaced by one
// running `command`; every other member is kept.
void register_hooks(nlohmann::json& settings, const std::string& command);

// Removes the program's entries from a settings object, an event's array when it is then
// empty and `hooks` when it is then empty. False when the value does not have the shape
// (an object whose `hooks` is an object), and then nothing changed.
bool remove_own_hooks(nlohmann::json& settings);

// Writes the script, patches home/.claude/settings.json and cleans settings.local.json.
// Every failure is logged with the "[hook-installer] " prefix and never stops the program;
// a settings file that cannot be read or parsed as an object is left as it is.
// `python3_found` only decides whether a line says that hook statuses cannot arrive.
void install_claude_hooks(const std::optional<fs::path>& home, bool python3_found);

// Whether `python3` is on the program's PATH (the one Claude Code sessions inherit).
bool python3_on_path();

}  // namespace tasven::hooks
