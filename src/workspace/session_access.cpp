#include "workspace/session_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/real_path.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/read_at.h"
#include "base/tool_config_store.h"
#include "util/utf8.h"
#include "workspace/opencode_sessions.h"
#include "workspace/path_guard.h"
#include "workspace/session_text.h"
#include "platform/unique_fd.h"

namespace tasven::workspace {

namespace fs = std::filesystem;
using platform::last_os_error;
using platform::os_error_text;
using platform::UniqueFd;

namespace {

constexpr const char* kExtensionText = "Only .jsonl and .json files are allowed";
constexpr const char* kOutsideText = "Access denied: path is outside allowed agent data directories";

bool allowed_extension(std::string_view path) {
  auto ext = extension_of(file_name_of(path));
  return ext && (*ext == "jsonl" || *ext == "json");
}

}  // namespace

std::vector<std::string> allowed_history_roots(const fs::path& home) {
  // Only the folders that hold session files: the tools keep their credentials beside them
  // (~/.claude/.credentials.json, ~/.local/share/opencode/auth.json), in JSON.
  std::vector<std::string> roots = {
      (home / ".claude" / "projects").string(),
      (home / ".hermes" / "sessions").string(),
      (home / ".codex" / "sessions").string(),
      (home / ".gemini" / "tmp").string(),
      (opencode_data_folder(home) / "storage" / "session").string(),
      (home / ".openclaw" / "agents").string(),
  };
  for (const char* tool : {"claude", "hermes", "codex", "gemini", "opencode", "openclaw"}) {
    std::string configured = base::get_tool_entry(tool).history_path;
    if (!configured.empty()) roots.push_back(base::expand_home(configured, home).string());
  }
  return roots;
}

Expected<SessionFile> open_native_session(const std::string& file_path) {
  if (!allowed_extension(file_path)) return fail(kExtensionText);
  if (workspace::has_nul(file_path)) return fail("Invalid path: " + std::string(workspace::kNulPathText));
  // Opening a device can act on it (a tape rewinds): those are refused unopened. The real
  // check is made on the opened file below.
  struct stat before {};
  if (::stat(file_path.c_str(), &before) == 0 && (S_ISCHR(before.st_mode) || S_ISBLK(before.st_mode)))
    return fail("Invalid path: not a regular file");
  // Non-blocking, so that opening a FIFO returns at once; it is refused below.
  UniqueFd fd(::open(file_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd) return fail("Invalid path: " + last_os_error());
  auto real = platform::path_of_fd(fd.get());
  if (!real) return fail("Invalid path: " + last_os_error());
  // A link named x.jsonl may lead to a file of another kind.
  if (!allowed_extension(*real)) return fail(kExtensionText);

  auto home = platform::home_dir();
  if (!home) return fail("Cannot determine home directory");
  bool inside = false;
  for (const auto& root : allowed_history_roots(*home)) {
    // Roots are compared in their real form too, so a linked home or store still matches.
    auto real_root = platform::real_path(root);
    if (real_root && workspace::is_within(*real, *real_root)) {
      inside = true;
      break;
    }
  }
  if (!inside) return fail(kOutsideText);

  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("Invalid path: not a regular file");
  return SessionFile{std::move(fd), static_cast<std::uint64_t>(st.st_size)};
}

Expected<std::string> read_native_session(const std::string& file_path) {
  auto file = open_native_session(file_path);
  if (!file) return fail(file.error());
  const std::uint64_t from = file->size > kSessionAnswerBound ? file->size - kSessionAnswerBound : 0;
  // Up to the size seen on opening: a session still being written may grow meanwhile.
  std::string text(static_cast<size_t>(file->size - from), '\0');
  auto got = platform::read_at(file->fd.get(), from, text);
  if (!got) return fail(got.error());
  text.resize(*got);
  if (from > 0) {
    // The end of a longer file starts at its first whole line (none: nothing is whole).
    size_t nl = text.find('\n');
    text.erase(0, nl == std::string::npos ? text.size() : nl + 1);
  }
  if (!util::is_valid_utf8(text)) return fail("stream did not contain valid UTF-8");
  return text;
}

}  // namespace tasven::workspace
