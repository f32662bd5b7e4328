#include "platform/process.h"

#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>

#include <cerrno>
#include <climits>

#include "platform/os_error.h"

namespace tasven::platform {

bool process_alive(int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;  // exists, but belongs to someone else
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
