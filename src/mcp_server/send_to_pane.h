#pragma once
// send_to_pane: types a text into another pane as if a person typed it, submits it, and by
// default waits until that pane's agent has answered and returns the answer.
//
// A call runs in phases, each a step of its own with its own limit, all within one deadline
// counted from the call (`timeout_sec`): it takes the pane's turn (one hand-over at a time per
// pane, for every server of the program), waits while the agent is at work on an earlier
// request, types the text, submits it and makes sure the agent took it, waits for the answer
// and reads it. Only a write already begun may end past the deadline, within the writer's own
// limit. A text that cannot be written whole, or that is left unsubmitted by a call that ends
// before its Enter, is taken back out of the pane's input line.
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
  // After the Enter: a target that has not taken the text by then gets a second one.
  ms resubmit_after{1500};
  // After the second Enter: an agent that still shows no sign of having taken the text by then
  // did not take it.
  ms take_limit{10000};
  ms first_check{400};
  ms poll{500};
  // Silence after which a pane that printed since the Enter counts as having answered.
  ms answer_silence{15000};
  // What one unit of `timeout_sec` lasts.
  ms timeout_unit{1000};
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

// Whether the target is an agent CLI, which edits its input in an input box of its own and
// shows when it took a text. A shell or a remote terminal hands each line to whatever runs.
bool takes_input_in_a_box(const std::optional<std::string>& tool);

// What typing wrote, and where: enough to take it back later without looking the pane up.
struct TypedText {
  OutputMark mark;
  std::string bytes;
  bool pasted = false;
  std::shared_ptr<util::Guarded<terminal::PaneWriter>> writer;
  std::shared_ptr<terminal::InputQueue> input;
};

// Blocking steps. The writing ones run on the target's input queue; their write may wait until
// `asked_at` plus the writer's deadline.
//
// Notes the mark and writes `text` as typed_form gives it for the pane's program (`pane_id`
// names the pane in a refusal). A write that fails part-way is taken back at once, and the
// failure says how much went in and whether it was taken back.
Expected<TypedText> pane_type_text(const terminal::SessionMapHandle& map, const std::string& id, const std::string& text,
                                   bool submit, const std::string& pane_id, terminal::Clock::time_point asked_at);
// Writes the Enter and opens a busy period for it (a new one, also when one is under way: this
// text is a request of its own).
Status pane_submit(const terminal::SessionMapHandle& map, const std::string& id, terminal::Clock::time_point asked_at);
bool pane_still_waiting(const terminal::SessionMapHandle& map, const std::string& id,
                        terminal::Clock::time_point submitted_at);
Status pane_resubmit(const terminal::SessionMapHandle& map, const std::string& id,
                     terminal::Clock::time_point asked_at);
// The target took the text: its busy period starts again now, its answer still counted from
// the Enter. The monitor may have closed the first one at the prompt the agent still showed
// while it was slow to take the text. An agent that reports its turns keeps the period its
// Enter opened, which the reported end of the turn closes for the rules (at_work).
Status pane_took_text(const terminal::SessionMapHandle& map, const std::string& id);

// What the pane showed (its scroll-back and screen as lines) when the mark was taken and now,
// played from shortly before the mark: its older scroll-back may be missing, and is not
// looked at.
Expected<ShownBeforeAndAfter> pane_screens(const terminal::SessionMapHandle& map, const std::string& id,
                                           const OutputMark& mark, ScreenReader& reader);

// What the target's record says of the text whose Enter was asked for at `entered_at`.
struct AnswerState {
  bool taken = false;     // the agent reported a turn for the text
  bool answered = false;  // see answered()
  std::optional<std::string> text;  // the answer of the agent's own turn, as its report carried it
};
Expected<AnswerState> pane_answered(const terminal::SessionMapHandle& map, const std::string& id,
                               terminal::Clock::time_point entered_at, const std::string& text,
                               const SendTimings& timings);
// at_work of the target when it is an agent with an input box; false for any other pane.
Expected<bool> pane_at_work(const terminal::SessionMapHandle& map, const std::string& id, const SendTimings& timings);
// The output since `mark`, as plain text (at most its last 200 lines), from the line that
// shows the request of `text` on when one does.
Expected<std::string> pane_read_output(const terminal::SessionMapHandle& map, const std::string& id,
                                       const OutputMark& mark, ScreenReader& reader, std::string_view text = {});

// The tool body. Ends at the wait or step it is in when the awaiting coroutine is cancelled
// (throwing operation_aborted); a step already on the pool finishes first.
boost::asio::awaitable<std::string> send_to_pane(McpPaneServer server, SendToPaneArgs args, SendTimings timings);

}  // namespace tasven::mcp
