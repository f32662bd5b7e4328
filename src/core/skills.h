#pragma once
// Claude Code skill files written for the personality test, and the checks the page polls:
// all below `.claude` in the home folder.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "util/expected.h"

namespace tasven::core {

using OptionalHome = std::optional<std::filesystem::path>;

// Whether `.claude/skills/<name>/SKILL.md` exists. False without a home folder and for a name
// that is not one plain path component (empty, ".", "..", a "/" or "\", a NUL).
bool check_skill_installed(const std::string& name, const OptionalHome& home);

// Writes `bytes` to `.claude/skills/pennox/<rel_path>`, creating folders on the way; "\" in
// the path separates folders as "/" does. Refused before anything is touched: a path with
// "..", ":" or a NUL anywhere, or one that starts with "/" or "\" ("Invalid relative path: "
// and the path). Then "No home directory", "Failed to create skill dir: ",
// "Failed to write skill file: " with the reason. The file is replaced atomically; a
// symbolic link at its place is replaced too, never written through.
Status write_skill_file(const std::string& rel_path, const std::vector<uint8_t>& bytes, const OptionalHome& home);

// `.claude/usage-data/report.html`: whether it exists, and its modification time in whole
// Unix seconds (0 when it is missing, dates from before 1970 or there is no home folder).
bool check_pennox_report_exists(const OptionalHome& home);
uint64_t check_pennox_report_mtime(const OptionalHome& home);

}  // namespace tasven::core
