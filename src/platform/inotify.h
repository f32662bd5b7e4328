#pragma once
// Linux inotify and the event descriptor that wakes a thread waiting on it. Every failure
// names its call: "inotify_init1: Too many open files (os error 24)".
#include <sys/inotify.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/unique_fd.h"
#include "util/expected.h"

namespace tasven::platform {

// A non-blocking inotify instance (close-on-exec).
Expected<UniqueFd> open_inotify();

// Watches `path` on the instance `fd` for the events in `mask`: the watch descriptor, or
// minus the errno of the failure (the caller tells a vanished folder from the watch limit).
int add_inotify_watch(int fd, const std::string& path, uint32_t mask);
void remove_inotify_watch(int fd, int wd);
// Watches the folder open as `dir_fd` through /proc/self/fd, so that the watch lands on
// exactly the folder that was opened; without /proc, `path` (a link at its end not followed).
int add_inotify_watch_on(int fd, int dir_fd, const std::string& path, uint32_t mask);

// Hands every event queued on the non-blocking instance `fd` to `take`, without waiting:
// 0 once the queue is empty, or the errno of a failed read.
int read_inotify_events(int fd, const std::function<void(const inotify_event&)>& take);

// Whether inotify hears of every change on the file system that holds the open file `fd`:
// not on network, cluster and user-space file systems, where other machines (or the file
// server) change files unseen.
bool inotify_sees_all_changes(int fd);

// A non-blocking event descriptor (close-on-exec); signal_wake_event makes it readable.
Expected<UniqueFd> open_wake_event();
void signal_wake_event(int fd);

}  // namespace tasven::platform
