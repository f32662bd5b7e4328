#include "platform/inotify.h"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace tasven::platform {

Expected<UniqueFd> open_inotify() {
  UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!fd) return fail("inotify_init1: " + last_os_error());
  return fd;
}

int add_inotify_watch(int fd, const std::string& path, uint32_t mask) {
  int wd = ::inotify_add_watch(fd, path.c_str(), mask);
  return wd >= 0 ? wd : -errno;
}

void remove_inotify_watch(int fd, int wd) { ::inotify_rm_watch(fd, wd); }

Expected<UniqueFd> open_wake_event() {
  UniqueFd fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!fd) return fail("eventfd: " + last_os_error());
  return fd;
}

void signal_wake_event(int fd) {
  uint64_t one = 1;
  // A full counter already wakes the reader: nothing to do when the write fails.
  ssize_t ignored = ::write(fd, &one, sizeof one);
  (void)ignored;
}

}  // namespace tasven::platform
