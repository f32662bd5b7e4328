#include "platform/process.h"

#include <signal.h>

#include <cerrno>
#include <climits>

namespace tasven::platform {

bool process_alive(int64_t pid) {
  if (pid < 1 || pid > INT_MAX) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;  // exists, but belongs to someone else
}

}  // namespace tasven::platform
