#pragma once
// The start-up trace: with TASVEN_TRACE_STARTUP set in the environment, each step of the start writes
// "[startup] <ms> <step>" to standard error, <ms> read from the monotonic clock (CLOCK_MONOTONIC, the
// clock behind a benchmark's own timer), so that a benchmark can set each step against the moment it
// started the program. Without the variable a mark costs one test of a flag.
#include <string_view>

namespace tasven::platform {

bool startup_trace_enabled();

// Writes the mark with the current time.
void startup_mark(std::string_view step);

// Writes the mark with a time taken earlier (milliseconds on the monotonic clock).
void startup_mark_at(double monotonic_ms, std::string_view step);

// Milliseconds on the monotonic clock.
double monotonic_ms();

// The monotonic time of a moment given in milliseconds since the epoch on the wall clock (a web page's
// performance.timeOrigin, say).
double monotonic_from_wall_ms(double epoch_ms);

}  // namespace tasven::platform
