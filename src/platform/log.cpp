/*
 * Writes whole lines to standard error and thins out repeated ones by counting per cause, under a
 * lock so that threads can share one tally.
 */
#include "platform/log.h"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace tasven::platform {

void log_line(std::string_view prefix, std::string_view text) {
  std::string line;
  line.reserve(prefix.size() + text.size() + 1);
  line.append(prefix).append(text).push_back('\n');
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Any other error drops the rest of the line.
      return;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

uint64_t LogTally::count(std::string_view cause) {
  std::lock_guard held(mutex_);
  auto it = counts_.find(cause);
  if (it == counts_.end()) it = counts_.emplace(std::string(cause), 0).first;
  const uint64_t n = ++it->second;
  // Finds the first power of ten not below n: 10 gives 10 and is due, 11 gives 100 and returns 0.
  // The bound keeps the multiplication from overflowing.
  uint64_t due = 1;
  while (due < n && due <= UINT64_MAX / 10) due *= 10;
  return due == n ? n : 0;
}

}  // namespace tasven::platform
