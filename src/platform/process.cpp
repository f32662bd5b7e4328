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
#include <utility>

#include "platform/os_error.h"

namespace tasven::platform {

bool process_alive(int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;  // exists, but belongs to someone else
}

namespace {

// The executable behind /proc/<pid>/exe as a file (device and inode), so that a path
// shown with " (deleted)" after an update, or reached by another name, compares right.
std::optional<std::pair<dev_t, ino_t>> executable_of(const std::string& proc_dir) {
  struct stat st {};
  if (::stat((proc_dir + "/exe").c_str(), &st) != 0) return std::nullopt;
  return std::pair{st.st_dev, st.st_ino};
}

}  // namespace

bool process_runs_this_program(int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return false;
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st {};
  // /proc/<pid> belongs to the process's effective user.
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  auto theirs = executable_of(dir);
  auto ours = executable_of("/proc/self");
  return theirs && ours && *theirs == *ours;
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
