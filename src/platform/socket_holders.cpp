#include "platform/socket_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string>

#include "platform/os_error.h"

namespace tasven::platform {

namespace {

// A closed directory stream whatever way the scope is left.
struct Dir {
  DIR* dir;
  explicit Dir(DIR* d) : dir(d) {}
  ~Dir() {
    if (dir) ::closedir(dir);
  }
  Dir(const Dir&) = delete;
  Dir& operator=(const Dir&) = delete;
};

bool is_pid(const char* name, int64_t& pid) {
  const char* end = name + std::strlen(name);
  auto [at, ec] = std::from_chars(name, end, pid);
  return ec == std::errc() && at == end && pid > 0;
}

// Whether one of the descriptors of the process whose /proc folder is `proc_fd` is `wanted`
// ("socket:[inode]"). A process of another user, or one that ended meanwhile, holds none.
bool holds(int proc_fd, const char* pid, const std::string& wanted) {
  int fd_dir = ::openat(proc_fd, (std::string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dir < 0) return false;
  Dir fds(::fdopendir(fd_dir));
  if (!fds.dir) {
    ::close(fd_dir);
    return false;
  }
  char target[64];
  while (dirent* entry = ::readdir(fds.dir)) {
    if (entry->d_name[0] == '.') continue;
    ssize_t n = ::readlinkat(fd_dir, entry->d_name, target, sizeof target);
    if (n == static_cast<ssize_t>(wanted.size()) && std::memcmp(target, wanted.data(), wanted.size()) == 0)
      return true;
  }
  return false;
}

}  // namespace

Expected<std::vector<int64_t>> processes_holding_socket(uint64_t inode) {
  const std::string wanted = "socket:[" + std::to_string(inode) + "]";
  Dir proc(::opendir("/proc"));
  if (!proc.dir) return fail("open /proc: " + last_os_error());
  const int proc_fd = ::dirfd(proc.dir);
  std::vector<int64_t> found;
  while (dirent* entry = ::readdir(proc.dir)) {
    int64_t pid = 0;
    if (is_pid(entry->d_name, pid) && holds(proc_fd, entry->d_name, wanted)) found.push_back(pid);
  }
  return found;
}

}  // namespace tasven::platform
