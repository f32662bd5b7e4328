#pragma once
// Input to a session written the way the page's keys and raw writes are (queue_input), with
// the caller waiting for its outcome.
#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "terminal/commands.h"

namespace tasven::test {

// The outcome of the write once the session's input thread has made it ("no answer" if none
// came within a minute: longer than any write may wait for a pane).
inline Status write_queued(const terminal::SessionMapHandle& map, const std::string& id, std::string data,
                           bool track_status = true) {
  auto outcome = std::make_shared<std::promise<Status>>();
  auto future = outcome->get_future();
  terminal::queue_input(map, id, std::move(data), track_status, [outcome](const Status& s) { outcome->set_value(s); });
  if (future.wait_for(std::chrono::minutes(1)) != std::future_status::ready) return fail("no answer");
  return future.get();
}

}  // namespace tasven::test
