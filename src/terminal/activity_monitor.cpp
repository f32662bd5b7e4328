#include "terminal/activity_monitor.h"

#include <thread>

#include "util/unicode_space.h"
#include "util/utf8.h"

namespace tasven::terminal {

namespace {

constexpr auto kCycle = std::chrono::milliseconds(500);
constexpr uint64_t kPromptSilenceMs = 1201;
constexpr auto kBusyLimit = std::chrono::seconds(120);
constexpr size_t kTailBytes = 150;

}  // namespace

bool prompt_seen(const std::string& output_tail, const std::vector<std::string>& prompt_markers) {
  if (prompt_markers.empty()) return false;
  std::string_view tail = util::tail_at_boundary(output_tail, kTailBytes);
  std::string_view trimmed = util::trim_end(output_tail);
  for (const auto& marker : prompt_markers) {
    if (tail.find(marker) != std::string_view::npos) return true;
    if (trimmed.size() >= marker.size() && trimmed.substr(trimmed.size() - marker.size()) == marker) return true;
  }
  return false;
}

std::optional<StatusChange> monitor_step(AgentActivity& a, Clock::time_point now,
                                         const std::vector<std::string>& prompt_markers) {
  uint64_t silence_ms = 0;
  if (now > a.last_output_at)
    silence_ms = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now - a.last_output_at).count());

  std::string next;
  if (!a.busy_since) {
    next = "wait_input";
  } else if (silence_ms >= kPromptSilenceMs && prompt_seen(a.output_tail, prompt_markers)) {
    a.busy_since.reset();
    next = "wait_input";
  } else if (now >= *a.busy_since &&
             std::chrono::duration_cast<std::chrono::seconds>(now - *a.busy_since) >= kBusyLimit) {
    next = "wait_input";
  } else {
    next = "working";
  }
  if (next == a.status) return std::nullopt;
  a.status = next;
  return StatusChange{std::move(next), silence_ms};
}

void activity_monitor_thread(MonitorParts p) {
  for (;;) {
    std::this_thread::sleep_for(kCycle);
    if (!p.alive->load()) return;
    auto activity = p.activity->lock();
    if (!activity) return;
    if (auto change = monitor_step(**activity, Clock::now(), p.prompt_markers)) {
      // Emitting never blocks, so the record stays locked only briefly; holding it keeps
      // the events in the order of the changes.
      emit_agent_status(*p.app, AgentStatusEvent{p.id, change->status, change->silence_ms, p.tool});
    }
  }
}

}  // namespace tasven::terminal
