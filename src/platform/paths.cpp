#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/os_error.h"

namespace tasven::platform {

std::optional<fs::path> home_dir() {
  if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir &&
      *found->pw_dir) {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

std::optional<fs::path> program_dir() {
  auto home = home_dir();
  if (!home) return std::nullopt;
  return *home / ".tasven-cli";
}

namespace {

// Creates `dir` (mode 0700) unless it exists, then checks that it is a real folder of
// ours that nobody else can reach.
Expected<fs::path> ensure_private_dir(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken away the owner's own bits; a folder we cannot write is no use.
    ::chmod(dir.c_str(), 0700);
  } else if (errno != EEXIST) {
    return fail("create " + dir.string() + ": " + last_os_error());
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return fail("stat " + dir.string() + ": " + last_os_error());
  if (!S_ISDIR(st.st_mode)) return fail(dir.string() + " is not a private folder (not a directory)");
  if (st.st_uid != ::getuid()) return fail(dir.string() + " is not a private folder (owned by another user)");
  if ((st.st_mode & 077) != 0) return fail(dir.string() + " is not a private folder (open to other users)");
  return dir;
}

}  // namespace

Expected<fs::path> runtime_dir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && fs::path(xdg).is_absolute()) {
    std::error_code ec;
    if (fs::is_directory(xdg, ec)) return ensure_private_dir(fs::path(xdg) / "tasven-cli");
  }
  const char* tmp = std::getenv("TMPDIR");
  fs::path base = (tmp && *tmp) ? fs::path(tmp) : fs::path("/tmp");
  return ensure_private_dir(base / ("tasven-cli-" + std::to_string(::getuid())));
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

}  // namespace tasven::platform
