#pragma once
// Derives an agent's state from its session's output: "working" while a submitted request
// is being answered, "wait_input" otherwise.
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/shell_api.h"
#include "terminal/events.h"
#include "terminal/session.h"

namespace tasven::terminal {

struct StatusChange {
  std::string status;
  uint64_t silence_ms = 0;
};

// One cycle of the monitor on a locked record: updates `status` and `busy_since` and gives
// the change to report, if the status changed.
std::optional<StatusChange> monitor_step(AgentActivity& activity, Clock::time_point now,
                                         const std::vector<std::string>& prompt_markers);

// Whether the latest output shows one of the markers.
bool prompt_seen(const std::string& output_tail, const std::vector<std::string>& prompt_markers);

struct MonitorParts {
  std::shared_ptr<base::AppHandle> app;
  std::string id;
  std::vector<std::string> prompt_markers;
  std::optional<std::string> tool;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<util::Guarded<AgentActivity>> activity;
};

// Runs until the session's output has ended (alive false) or the record's lock is poisoned.
void activity_monitor_thread(MonitorParts parts);

}  // namespace tasven::terminal
