/*
 * Marks pass a flag read from the environment and end in a single log_line call, with times in
 * milliseconds.
 */
#include "platform/startup_trace.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/log.h"

namespace tasven::platform {

bool startup_trace_enabled() {
  // Evaluated once, at the first call; unset, empty and "0" all mean off.
  static const bool enabled = [] {
    const char* v = std::getenv("TASVEN_TRACE_STARTUP");
    return v != nullptr && *v != '\0' && std::string_view(v) != "0";
  }();
  return enabled;
}

namespace {

double clock_ms(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

}  // namespace

double monotonic_ms() { return clock_ms(CLOCK_MONOTONIC); }

double monotonic_from_wall_ms(double epoch_ms) {
  // The offset between the clocks is taken now, so a wall clock set since epoch_ms skews the
  // result. With wall 5000 and monotonic 200, epoch_ms 4900 gives 100.
  return epoch_ms - (clock_ms(CLOCK_REALTIME) - clock_ms(CLOCK_MONOTONIC));
}

void startup_mark_at(double at_ms, std::string_view step) {
  if (!startup_trace_enabled()) return;
  char time[32];
  std::snprintf(time, sizeof time, "%.3f ", at_ms);
  log_line("[startup] ", std::string(time).append(step));
}

void startup_mark(std::string_view step) {
  // Tested here too, so a disabled trace skips the clock read.
  if (startup_trace_enabled()) startup_mark_at(monotonic_ms(), step);
}

}  // namespace tasven::platform
