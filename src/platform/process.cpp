#include "platform/process.h"

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os_error.h"

namespace tasven::platform {

bool process_alive(int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;  // exists, but belongs to someone else
}

namespace {

// The executable behind /proc/<pid>/exe: the file (device and inode), and the path the kernel names, without the
// " (deleted)" it adds once that file was replaced or removed.
struct Executable {
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
};

std::optional<Executable> executable_of(int64_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  Executable exe;
  struct stat st {};
  if (::stat(link.c_str(), &st) == 0) {
    exe.dev = st.st_dev;
    exe.ino = st.st_ino;
  }
  char buf[PATH_MAX + 16];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
    exe.path.assign(buf, static_cast<size_t>(n));
    static constexpr std::string_view kDeleted = " (deleted)";
    if (exe.path.ends_with(kDeleted)) exe.path.resize(exe.path.size() - kDeleted.size());
  }
  if (exe.ino == 0 && exe.path.empty()) return std::nullopt;
  return exe;
}

bool valid_pid(int64_t pid) { return pid >= 1 && pid <= INT_MAX; }

}  // namespace

bool processes_run_same_program(int64_t pid, int64_t other_pid) {
  if (!valid_pid(pid) || !valid_pid(other_pid)) return false;
  auto a = executable_of(pid);
  auto b = executable_of(other_pid);
  if (!a || !b) return false;
  if (a->ino != 0 && a->dev == b->dev && a->ino == b->ino) return true;
  return !a->path.empty() && a->path == b->path;
}

bool process_runs_this_program(int64_t pid) {
  if (!valid_pid(pid)) return false;
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st {};
  // /proc/<pid> belongs to the process's effective user.
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  return processes_run_same_program(pid, ::getpid());
}

Status raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("getrlimit(RLIMIT_NOFILE): " + last_os_error());
  if (limit.rlim_cur == limit.rlim_max) return Status::success();
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("setrlimit(RLIMIT_NOFILE): " + last_os_error());
  return Status::success();
}

Status set_up_process_resources() {
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  return raise_open_file_limit();
}

}  // namespace tasven::platform
