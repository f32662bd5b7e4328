/*
 * Answers two questions from /proc: which of the given processes have a descriptor on a socket,
 * and which processes descend from a root. The first compares each descriptor's link text with the
 * socket's; the second walks the threads' children lists breadth first. Neither keeps state
 * between calls, and a /proc entry that cannot be opened is passed over rather than reported.
 */
#include "platform/socket_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string>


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

// Whether one of the descriptors of the process whose /proc folder is `proc_fd` is `wanted`
// ("socket:[inode]"). A process of another user, or one that ended meanwhile, holds none.
bool holds(int proc_fd, const char* pid, const std::string& wanted) {
  int fd_dir = ::openat(proc_fd, (std::string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_dir < 0) return false;
  // On success the stream owns fd_dir and closedir closes it; only a failed fdopendir leaves it to
  // be closed here.
  Dir fds(::fdopendir(fd_dir));
  if (!fds.dir) {
    ::close(fd_dir);
    return false;
  }
  char target[64];
  while (dirent* entry = ::readdir(fds.dir)) {
    if (entry->d_name[0] == '.') continue;
    // readlinkat adds no NUL, so length and bytes are compared. A longer target is cut to 64 bytes
    // and cannot match, as the wanted text has at most 29.
    ssize_t n = ::readlinkat(fd_dir, entry->d_name, target, sizeof target);
    if (n == static_cast<ssize_t>(wanted.size()) && std::memcmp(target, wanted.data(), wanted.size()) == 0)
      return true;
  }
  return false;
}

std::string socket_link(uint64_t inode) { return "socket:[" + std::to_string(inode) + "]"; }

}  // namespace

std::vector<int64_t> processes_holding_socket(uint64_t inode, const std::vector<int64_t>& among) {
  const std::string wanted = socket_link(inode);
  std::vector<int64_t> found;
  Dir proc(::opendir("/proc"));
  if (!proc.dir) return found;
  for (int64_t pid : among)
    if (holds(::dirfd(proc.dir), std::to_string(pid).c_str(), wanted)) found.push_back(pid);
  return found;
}

std::vector<int64_t> process_tree(int64_t root, size_t limit) {
  std::vector<int64_t> tree;
  if (root <= 0 || limit == 0) return tree;
  tree.push_back(root);
  // The list is also the queue: children go to its end, so parents precede them. If 10 has
  // children 11 and 12, those of 11 land after 12.
  for (size_t next = 0; next < tree.size() && tree.size() < limit; ++next) {
    const std::string tasks_path = "/proc/" + std::to_string(tree[next]) + "/task";
    Dir tasks(::opendir(tasks_path.c_str()));
    if (!tasks.dir) continue;
    while (dirent* task = ::readdir(tasks.dir)) {
      if (task->d_name[0] == '.') continue;
      int fd = ::openat(::dirfd(tasks.dir), (std::string(task->d_name) + "/children").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      // "pid pid pid ": a few ids per thread, read whole.
      std::string text;
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
      ::close(fd);
      const char* at = text.data();
      const char* end = text.data() + text.size();
      while (at < end && tree.size() < limit) {
        int64_t child = 0;
        auto [stop, ec] = std::from_chars(at, end, child);
        if (ec == std::errc()) tree.push_back(child);
        // Steps over the space where from_chars stopped: in "12 34 " the next parse starts at the
        // 3. After a failed parse it still moves one character on.
        at = stop + 1;
      }
    }
  }
  return tree;
}

}  // namespace tasven::platform
