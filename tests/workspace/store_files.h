#pragma once
// Writing the agent tools' session stores inside a test's temporary home folder.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "workspace/session_readers.h"

namespace tasven::workspace {
// Readable records in assertion failures.
void PrintTo(const SavedSession& s, std::ostream* os);
}  // namespace tasven::workspace

namespace tasven::test {

// Writes `content` to `path`, creating its folders, and sets its modification time to
// `mtime_ms` milliseconds after the Unix epoch. Gives the path.
std::filesystem::path put_file(const std::filesystem::path& path, const std::string& content, int64_t mtime_ms);

// Sets the modification time of `path` (not following a link).
void set_mtime_ms(const std::filesystem::path& path, int64_t mtime_ms);

// One Claude Code line: {"sessionId":..,"message":{"role":..,"content":..}}.
std::string claude_line(const std::string& role, const std::string& text, const std::string& session_id = "sid");

}  // namespace tasven::test
