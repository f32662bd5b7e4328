/*
 * Puts session files with a chosen content and modification time under a test's folder, builds the
 * Claude lines that go into them, and prints saved records as JSON when an assertion fails.
 */
#include "store_files.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/temp_env.h"

namespace tasven::workspace {
void PrintTo(const SavedSession& s, std::ostream* os) { *os << to_json(s).dump(); }
}  // namespace tasven::workspace

namespace tasven::test {

void set_mtime_ms(const std::filesystem::path& path, int64_t mtime_ms) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  // Leaves the access time alone; tv_sec is then ignored.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = mtime_ms / 1000;
  times[1].tv_nsec = (mtime_ms % 1000) * 1000000;
  if (::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) ADD_FAILURE() << "utimensat " << path;
}

std::filesystem::path put_file(const std::filesystem::path& path, const std::string& content, int64_t mtime_ms) {
  std::filesystem::create_directories(path.parent_path());
  write_text(path, content);
  // Has to come after the write, which would reset the time.
  set_mtime_ms(path, mtime_ms);
  return path;
}

std::string claude_line(const std::string& role, const std::string& text, const std::string& session_id) {
  nlohmann::json j = {{"sessionId", session_id}, {"message", {{"role", role}, {"content", text}}}};
  // dump escapes line feeds inside the text, so the result stays one line.
  return j.dump() + "\n";
}

}  // namespace tasven::test
