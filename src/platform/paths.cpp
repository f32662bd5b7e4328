#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.h"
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

enum class Kind { Folder, File };

// Whether `path` is a real folder (or regular file) of ours whose mode has none of the bits in
// `refused`; `what` names it in the refusal.
Status owned_by_us(const fs::path& path, Kind kind, mode_t refused, const char* what) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return fail("stat " + path.string() + ": " + last_os_error());
  const std::string refusal = path.string() + " is not " + what;
  if (S_ISLNK(st.st_mode)) return fail(refusal + " (a link, not a directory)");
  if (kind == Kind::Folder && !S_ISDIR(st.st_mode)) return fail(refusal + " (not a directory)");
  if (kind == Kind::File && !S_ISREG(st.st_mode)) return fail(refusal + " (not a regular file)");
  if (st.st_uid != ::getuid()) return fail(refusal + " (owned by another user)");
  if ((st.st_mode & refused) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%03o", static_cast<unsigned>(st.st_mode & 0777));
    return fail(refusal + " (mode " + mode + ": " + ((refused & 044) != 0 ? "open to" : "writable by") +
                " other users)");
  }
  return Status::success();
}

// Creates `dir` with mode 0700 unless it exists, then checks it as owned_by_us does.
Expected<fs::path> checked_dir(const fs::path& dir, mode_t refused, const char* what) {
  if (::mkdir(dir.c_str(), 0700) == 0) {
    // The umask may have taken away the owner's own bits; a folder we cannot write is no use.
    ::chmod(dir.c_str(), 0700);
  } else if (errno != EEXIST) {
    return fail("create " + dir.string() + ": " + last_os_error());
  }
  if (Status s = owned_by_us(dir, Kind::Folder, refused, what); !s) return fail(s.error());
  return dir;
}

// Creates `dir` (mode 0700) unless it exists, then checks that it is a real folder of
// ours that nobody else can reach.
Expected<fs::path> ensure_private_dir(const fs::path& dir) { return checked_dir(dir, 077, "a private folder"); }


// The folder chosen for the environment it was chosen in. The program's environment does
// not change while it runs, so every caller of a run gets the same folder, also when it
// is a fresh one made because the fixed name was taken.
struct ChosenRuntimeDir {
  std::string xdg, tmp;
  fs::path dir;
};
std::mutex g_runtime_mutex;
std::optional<ChosenRuntimeDir> g_runtime;

std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// In the shared temporary folder anyone may create `tasven-cli-<uid>` before we do. Such a
// folder is refused; instead of failing, the run takes a fresh folder of its own there
// (mkdtemp: an unguessable name, created mode 0700, never an existing entry).
Expected<fs::path> private_dir_in_temp(const fs::path& base) {
  const std::string uid = std::to_string(::getuid());
  auto fixed = ensure_private_dir(base / ("tasven-cli-" + uid));
  if (fixed) return fixed;
  std::string name = (base / ("tasven-cli-" + uid + "-XXXXXX")).string();
  if (::mkdtemp(name.data()) == nullptr)
    return fail(fixed.error() + "; no fresh private folder in " + base.string() + " either: " + last_os_error());
  ::chmod(name.c_str(), 0700);  // a restrictive umask may have taken the owner's own bits
  log_line("[runtime] ", fixed.error() + "; this run uses " + name + " instead");
  return ensure_private_dir(name);
}

Expected<fs::path> choose_runtime_dir(const std::string& xdg, const std::string& tmp) {
  if (!xdg.empty() && fs::path(xdg).is_absolute()) {
    std::error_code ec;
    if (fs::is_directory(xdg, ec)) return ensure_private_dir(fs::path(xdg) / "tasven-cli");
  }
  return private_dir_in_temp(tmp.empty() ? fs::path("/tmp") : fs::path(tmp));
}

}  // namespace

Expected<fs::path> user_only_dir(const fs::path& dir) { return checked_dir(dir, 022, "a folder of this user only"); }

Status user_only_file(const fs::path& file, int folders) {
  if (Status s = owned_by_us(file, Kind::File, 022, "a file of this user only"); !s) return s;
  fs::path dir = file.parent_path();
  for (int i = 0; i < folders; ++i, dir = dir.parent_path())
    if (Status s = owned_by_us(dir, Kind::Folder, 022, "a folder of this user only"); !s) return s;
  return Status::success();
}

Expected<fs::path> make_program_dir() {
  auto dir = program_dir();
  if (!dir) return fail("no home folder");
  return user_only_dir(*dir);
}

fs::path data_home(const fs::path& home) {
  fs::path xdg = env_text("XDG_DATA_HOME");
  if (xdg.is_absolute()) return xdg;
  return home / ".local" / "share";
}

Expected<fs::path> runtime_dir() {
  std::string xdg = env_text("XDG_RUNTIME_DIR"), tmp = env_text("TMPDIR");
  std::lock_guard lock(g_runtime_mutex);
  if (g_runtime && g_runtime->xdg == xdg && g_runtime->tmp == tmp) {
    // Checked again on every use: a temp cleaner may have removed it meanwhile, and then
    // another user may have taken the name.
    if (auto again = ensure_private_dir(g_runtime->dir)) return again;
  }
  auto chosen = choose_runtime_dir(xdg, tmp);
  if (chosen) g_runtime = ChosenRuntimeDir{xdg, tmp, *chosen};
  return chosen;
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return std::nullopt;
  return exe.parent_path();
}

}  // namespace tasven::platform
