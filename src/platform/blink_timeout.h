#pragma once
// When a blinking caret stops: after `timeout` without activity, as GTK's own text fields do
// ("gtk-cursor-blink-timeout"); the next activity starts it again. Pure logic, the clock is the caller's.
#include <chrono>
#include <optional>

namespace tasven::platform {

class BlinkTimeout {
 public:
  using Clock = std::chrono::steady_clock;

  BlinkTimeout(std::chrono::milliseconds timeout, Clock::time_point start) : timeout_(timeout), last_(start) {}

  // A key or a click at `now`. True when the blink was stopped and must start again.
  bool activity(Clock::time_point now) {
    last_ = now;
    if (blinking_) return false;
    blinking_ = true;
    return true;
  }

  // The check timer fired at `now`: how long until the next check, or nothing when the blink must stop now.
  std::optional<std::chrono::milliseconds> check(Clock::time_point now) {
    auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_);
    if (idle < timeout_) return timeout_ - idle;
    blinking_ = false;
    return std::nullopt;
  }

  bool blinking() const { return blinking_; }
  std::chrono::milliseconds timeout() const { return timeout_; }

 private:
  std::chrono::milliseconds timeout_;
  Clock::time_point last_;
  bool blinking_ = true;
};

}  // namespace tasven::platform
