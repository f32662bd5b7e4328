#pragma once
// The user's per-tool launch settings, kept in `.tasven-cli/tools.json` in the home folder.
// Nothing is cached: every call reads the file afresh, so a saved change reaches the next
// launch or history scan without any notification. The file is only ever replaced by a
// rename, so readers on other threads need no lock.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/tool_config.h"
#include "util/expected.h"

namespace tasven::base {

using ToolConfigMap = std::unordered_map<std::string, ToolConfigEntry>;

// `.tasven-cli/tools.json` in the home folder; none without a home folder.
std::optional<std::filesystem::path> tool_config_path();

// The stored map. Never fails: a missing home folder or a missing, unreadable or malformed
// file all give the empty map, silently. The overload reads `file` instead (none = no file).
ToolConfigMap load_tool_configs();
ToolConfigMap load_tool_configs(const std::optional<std::filesystem::path>& file);

// The map a tools.json text holds; none when the text does not count as a tools file (not
// one JSON object of entry objects, a field of the wrong type or given twice, a byte-order
// mark or NUL byte, invalid UTF-8).
std::optional<ToolConfigMap> parse_tool_configs(std::string_view text);

// The tool's stored entry, or the all-empty entry.
ToolConfigEntry get_tool_entry(const std::string& tool);

// "~" → the home folder; "~/rest" and "~\rest" → home / rest (an absolute rest replaces the
// home folder, as path joining does). Everything else, and everything when there is no home
// folder, comes back unchanged. The overload takes the home folder instead of asking for it.
std::filesystem::path expand_home(const std::string& text);
std::filesystem::path expand_home(const std::string& text, const std::optional<std::filesystem::path>& home);

// The folder holding the tool's session history: its stored `history_path` through
// expand_home when that is non-empty (not trimmed: " " is a real relative path), else
// `default_folder`. Existence is not checked.
std::filesystem::path tool_history_path(const std::string& tool, const std::filesystem::path& default_folder);

// Stores `entry` for `tool`, or removes the tool when the entry is all empty, and rewrites
// the whole file (also when nothing changed). A malformed file counts as empty and is
// replaced. Failures: "no home dir", or the operating system's text for the failed folder
// creation, write or rename. tools.json changes only through the final rename; the
// temporary sibling (tools.json.tmp-…) left by a failed write or rename holds what was
// written until a later save, a minute on, removes it.
// The overload writes `file` instead (none = "no home dir").
Status set_tool_config(const std::string& tool, const ToolConfigEntry& entry);
Status set_tool_config(const std::optional<std::filesystem::path>& file, const std::string& tool,
                       const ToolConfigEntry& entry);

// The map as the object `get_all_tool_configs` answers: tool key → entry with its four fields
// in declaration order. Tools come in key order, so equal maps give equal text.
nlohmann::ordered_json tool_configs_to_json(const ToolConfigMap& map);

// The exact text of tools.json for `map`: two-space indent, no newline at the end.
std::string serialize_tool_configs(const ToolConfigMap& map);

}  // namespace tasven::base
