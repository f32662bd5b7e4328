/*
 * Thin wrappers that turn inotify and eventfd calls into descriptors, watch numbers and callbacks.
 * Watches are added to an instance from open_inotify, and read_inotify_events drains its queue in
 * the calling thread. Nothing here waits, since both descriptors are non-blocking.
 */
#include "platform/inotify.h"

#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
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

int add_inotify_watch_on(int fd, int dir_fd, const std::string& path, uint32_t mask) {
  int wd = add_inotify_watch(fd, "/proc/self/fd/" + std::to_string(dir_fd), mask);
  // The /proc entry is itself a link and has to be followed, so IN_DONT_FOLLOW is added only for
  // the fallback by name.
  if (wd == -ENOENT) wd = add_inotify_watch(fd, path, mask | IN_DONT_FOLLOW);
  return wd;
}

int read_inotify_events(int fd, const std::function<void(const inotify_event&)>& take) {
  // Events are read in place through a cast, so the buffer needs the alignment of inotify_event.
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN ? 0 : errno;
    }
    if (n == 0) return 0;
    for (ssize_t off = 0; off < n;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      take(*ev);
      // len counts the name with its padding: a 16-byte header with len 16 puts the next event 32
      // bytes on.
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
    }
  }
}

bool inotify_sees_all_changes(int fd) {
  struct statfs st {};
  // A file system that can't be identified counts as one with unseen changes.
  if (::fstatfs(fd, &st) != 0) return false;
  switch (static_cast<uint32_t>(st.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs, rclone, virtiofs...)
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x5346414F:  // AFS
    case 0x6B414653:  // kAFS
    case 0x73757245:  // Coda
    case 0x01161970:  // GFS2
    case 0x7461636F:  // OCFS2
    case 0x786F4256:  // VirtualBox shared folder
      return false;
    default:
      return true;
  }
}

Expected<UniqueFd> open_wake_event() {
  UniqueFd fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!fd) return fail("eventfd: " + last_os_error());
  return fd;
}

void signal_wake_event(int fd) {
  // An eventfd takes 8-byte integers and adds them to its counter.
  uint64_t one = 1;
  // A full counter already wakes the reader: nothing to do when the write fails.
  ssize_t ignored = ::write(fd, &one, sizeof one);
  (void)ignored;
}

}  // namespace tasven::platform
