#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace tasven::platform {

// Writes prefix + text + "\n" to standard error with one write(), so lines of
// concurrent threads never interleave. The prefix carries its own brackets and space,
// for example "[hook-server] ".
void log_line(std::string_view prefix, std::string_view text);

// Counts an event that can repeat many times a minute, by its cause, so that it costs a few
// lines and not one each: a line is due for the first event of a cause, then for the 10th,
// the 100th and so on.
class LogTally {
 public:
  // Counts one event of `cause`; the count so far when a line is due for it, else 0.
  uint64_t count(std::string_view cause);

 private:
  std::mutex mutex_;
  std::map<std::string, uint64_t, std::less<>> counts_;
};

}  // namespace tasven::platform
