#pragma once
// Linux inotify and the event descriptor that wakes a thread waiting on it. Every failure
// names its call: "inotify_init1: Too many open files (os error 24)".
#include <cstdint>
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

// A non-blocking event descriptor (close-on-exec); signal_wake_event makes it readable.
Expected<UniqueFd> open_wake_event();
void signal_wake_event(int fd);

}  // namespace tasven::platform
