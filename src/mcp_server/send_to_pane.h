#pragma once
// send_to_pane: types a text into another pane as if a person typed it, submits it, and by
// default waits until that pane's agent has gone idle and returns what it printed since.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mcp_server/mcp.h"
#include "mcp_server/pane_ids.h"

namespace tasven::mcp {

struct SendToPaneArgs {
  std::string id;
  std::string text;
  std::optional<uint64_t> timeout_sec;
  std::optional<bool> wait;
  std::optional<bool> submit;
};

// The pauses of one call. The defaults are the tool's; tests shrink them.
struct SendTimings {
  using ms = std::chrono::milliseconds;
  // Before the carriage return: base plus per character typed, at most `submit_max`. A
  // terminal agent that receives text and Enter in one burst may take the Enter as part of
  // a paste.
  ms submit_base{250};
  ms submit_per_char{1};
  ms submit_max{1500};
  // After the carriage return: an agent still waiting for input that has printed nothing
  // gets a second one.
  ms resubmit_after{1500};
  ms first_check{400};
  ms poll{500};
  // Silence after which a pane counts as idle: waiting for input, or after it has answered.
  ms idle_silence_waiting{8000};
  ms idle_silence_working{15000};
  // What one unit of `timeout_sec` lasts.
  ms timeout_unit{1000};
};

inline constexpr uint64_t kDefaultTimeoutSec = 600;
inline constexpr uint64_t kMaxTimeoutSec = 3600;

// What typing noted about the target's output so that only later output is returned: the
// buffer it wrote into and how many entries that buffer had ever taken.
struct OutputMark {
  std::shared_ptr<util::Guarded<terminal::OutputBuffer>> buffer;
  size_t appended = 0;
};

// Blocking steps (each looks the target up under the map lock). The writing ones run on the
// target's input queue; their write may wait until `asked_at` plus the writer's deadline.
Expected<OutputMark> pane_write_with_snapshot(const terminal::SessionMapHandle& map, const std::string& id,
                                              const std::string& text, terminal::Clock::time_point asked_at);
Status pane_submit(const terminal::SessionMapHandle& map, const std::string& id, terminal::Clock::time_point asked_at);
bool pane_still_waiting(const terminal::SessionMapHandle& map, const std::string& id,
                        terminal::Clock::time_point submitted_at);
Status pane_resubmit(const terminal::SessionMapHandle& map, const std::string& id,
                     terminal::Clock::time_point asked_at);

// The instants the idle rule measures from.
struct IdleMarks {
  terminal::Clock::time_point wait_start;
  // Just before the carriage return was written, or the start of the wait when nothing was
  // submitted: output from here on is the agent's answer to what it was sent.
  terminal::Clock::time_point answer_since;
};
// Whether a target with this `status` and last output counts as idle at `now`. Waiting for
// input: it printed since the wait began, or has been silent for a while. Any other status:
// it answered (printed since `answer_since`) and has then been silent for longer.
bool idle_by_silence(std::string_view status, terminal::Clock::time_point last_output_at,
                     terminal::Clock::time_point now, const IdleMarks& marks, const SendTimings& timings);
Expected<bool> pane_idle_check(const terminal::SessionMapHandle& map, const std::string& id, const IdleMarks& marks,
                               const SendTimings& timings);
// The output since `mark`, as plain text (at most its last 200 lines).
Expected<std::string> pane_read_output(const terminal::SessionMapHandle& map, const std::string& id,
                                       const OutputMark& mark);

// The tool body. Ends at the wait or step it is in when the awaiting coroutine is cancelled
// (throwing operation_aborted); a step already on the pool finishes first.
boost::asio::awaitable<std::string> send_to_pane(McpPaneServer server, SendToPaneArgs args, SendTimings timings);

}  // namespace tasven::mcp
