#pragma once
// send_to_pane: types a text into another pane as if a person typed it, submits it, and by
// default waits until that pane's agent has answered and returns the answer. The call ends
// "completed" with the answer, "interrupted" when the user stopped the agent's work on the text
// (Esc, Ctrl+C, or the agent drew that its turn was stopped), "timeout" when the deadline came
// first, "submitted" when it was not to wait, or "failed" saying what reached the pane.
//
// A call runs in phases, each a step of its own with its own limit, all within one deadline
// counted from the call (`timeout_sec`): it is put on record as a call from its pane to the
// target (a call that would close a circle of panes waiting on each other is refused), waits
// for the front of the pane's queue (one hand-over at a time per pane, for every server of the
// program), waits while the agent is at work on an earlier request or the input line holds
// text the user has not sent, types the text, submits it and makes sure the agent accepted it,
// waits for the answer and reads it.
//
// The deadline holds for every phase: nothing is typed or submitted after it, no look at the
// pane starts after it, and a step still running at it is no longer waited for; only the last
// reading of the output, and the taking back of a text the agent did not take, may take a short
// grace beyond it (SendTimings::last_reading_grace). A text that cannot be written whole, that
// is left unsubmitted by a call that ends before its Enter, that the agent left in its box after
// its Enter, or that it put back there after a stop, is taken back out of the pane's input line
// by one rule (send_to_pane/take_back.h): never with keys the user typed after it, never by a
// Ctrl+C into a box that shows empty; a failure says what became of it. An agent with an input
// box gets a long or multi-line text as one bracketed paste, which it takes whole (typed as keys,
// Codex takes a long burst for a paste whose Enter it keeps in its box, and Gemini CLI stops
// reading its input part-way); a multi-line text goes to it as a paste or not at all.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "mcp_server/hand_over_rules.h"
#include "mcp_server/hand_over_screens.h"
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

// The pauses and limits of one call. The defaults are the tool's; tests shrink them. Every
// wait ends at the call's deadline at the latest.
struct SendTimings {
  using ms = std::chrono::milliseconds;
  // Before the Enter: base plus per character typed, at most `submit_max`. A terminal agent
  // that receives text and Enter in one burst may take the Enter as part of a paste.
  ms submit_base{250};
  ms submit_per_char{1};
  ms submit_max{1500};
  // An agent's pane on a busy machine may draw a long typed text late; its Enter waits until
  // the text shows, at most this long after the pause above.
  ms shown_limit{10000};
  // How often an agent's screen is read while its text is typed and submitted.
  ms screen_poll{300};
  // After the Enter: a target that has not accepted the text by then gets a second one.
  ms resubmit_after{1500};
  // After the second Enter: an agent that still shows no sign of having accepted the text by
  // then did not accept it.
  ms take_limit{10000};
  // After the user stopped the agent's work on the text: how long its screen is looked at for the
  // request put back into its box.
  ms put_back_limit{500};
  ms first_check{400};
  ms poll{500};
  // How long the user's unsent text in a pane, a question its agent puts to its user, or its box
  // in another mode may stay unchanged before a hand-over to it gives up: the user may be about
  // to send, answer or leave it.
  ms user_grace{5000};
  // Silence after which a pane that printed since the Enter counts as having answered, unless
  // its agent reports its turns (then its report, or the monitor's lost-end rule, decides).
  ms answer_silence{15000};
  // Quiet after the Enter for which an agent's screen is looked at for a question to its user:
  // an agent that asks one draws it and waits, and its turn reports no end. Longer than the
  // second at which an agent at work redraws its timer, so that a turn at work is not read.
  ms question_quiet{2000};
  // What one unit of `timeout_sec` lasts.
  ms timeout_unit{1000};
  // How long past the deadline the last reading of the output (or a take-back) may still end:
  // long enough for a reading begun at the deadline on a quiet machine, short enough that the
  // call still answers within a second of its time-out.
  ms last_reading_grace{500};
};

inline constexpr uint64_t kDefaultTimeoutSec = 600;
inline constexpr uint64_t kMaxTimeoutSec = 3600;

// What typing noted about the target's output so that only later output is returned: the
// buffer it wrote into and how many entries that buffer had ever taken; and the target's tool.
struct OutputMark {
  std::shared_ptr<util::Guarded<terminal::OutputBuffer>> buffer;
  size_t appended = 0;
  std::optional<std::string> tool;
};

// The output since `mark`, as plain text (at most its last 200 lines), from the line that
// shows the request of `text` on when one does. A blocking step.
Expected<std::string> pane_read_output(const terminal::SessionMapHandle& map, const std::string& id,
                                       const OutputMark& mark, ScreenReader& reader, std::string_view text = {});

// The tool body. Ends at the wait or step it is in when the awaiting coroutine is cancelled
// (throwing operation_aborted); a step already on the pool finishes first, unwaited for.
boost::asio::awaitable<std::string> send_to_pane(McpPaneServer server, SendToPaneArgs args, SendTimings timings);

}  // namespace tasven::mcp
