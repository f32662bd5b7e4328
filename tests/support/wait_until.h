#pragma once
// Waiting for something another thread or process does, with a deadline instead of a fixed
// sleep: the test goes on as soon as the condition holds and fails (never hangs) when it
// does not.
#include <chrono>
#include <thread>

namespace tasven::test {

// True as soon as `pred()` holds; false once `deadline` has passed without it. The condition
// is looked at once more after the deadline: a look that is slow itself (a loaded machine,
// the sanitizers) may have begun before what it waits for happened.
template <class P>
bool wait_until(P pred, std::chrono::milliseconds deadline) {
  auto end = std::chrono::steady_clock::now() + deadline;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return pred();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace tasven::test
