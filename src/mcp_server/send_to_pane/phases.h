#pragma once
// The phases of a send_to_pane call share one record of the call, which the deadline's step
// runners take too.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "mcp_server/hand_over_screens.h"
#include "mcp_server/send_to_pane.h"
#include "mcp_server/send_to_pane/pane_steps.h"

namespace tasven::mcp::sending {

// One call, as its phases fill it in.
struct HandOver {
  McpPaneServer server;
  SendTimings timings;
  std::string target;   // the resolved id
  std::string pane_id;  // its short id, as the answers name it
  std::string text;     // as typed: the sender's mark included, line ends trimmed
  bool submit = true;
  bool wait = true;
  uint64_t bytes_written = 0;
  Clock::time_point deadline;  // of the whole call
  bool pane_found = false;     // a step of this call found the pane: a later "not found" means it closed
  TypedText typed;
  bool box = false;              // the agent shows in its input box whether it accepted the text
  Clock::time_point entered_at;  // just before the Enter was asked for
  Clock::time_point submitted_at;  // as the call's last Enter went in
  bool taken_on_screen = false;    // the text left the agent's box after its Enter (no turn reported yet)
  // What has reached the pane and what became of it, for a failure to say. Set as the text is
  // typed (`Typed`), as its Enter goes in (`Submitted`), and by the take-back (take_back.h),
  // which the call runs before it answers on every way it ends before the agent took the text.
  enum class Written {
    Nothing,
    Typed,          // in the line, unsubmitted (meant to stay there when the call does not submit)
    Submitted,      // its Enter went in
    TakenBack,      // taken back out of the line
    Gone,           // the line no longer holds it (the user sent or cleared it): nothing was taken back
    LeftForUser,    // left in the line with keys the user typed after it: taking it back would take theirs
    LeftUnseen,     // left: the box cannot be seen to hold it alone, and clearing it could stop a turn
    TakeBackLate,   // its take-back waits behind input the pane had not read by the call's end
    TakeBackFailed  // writing the take-back failed (take_back_failure)
  } written = Written::Nothing;
  std::string take_back_failure;
  bool input_held = false;  // an Enter of the call did not come back by the deadline: the pane is not reading
  // What typing drew in the agent's box, when it drew the text or a placeholder of it.
  std::optional<TypedDrawing> drawing;
  // Set on the input queue once the first Enter went in: a take-back queued behind an Enter step
  // that ran past the call's deadline, or that a cancelled call left, learns there whether the
  // text was submitted after all.
  std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
};

// A step's failure as the caller is told it: a pane this call found before, and no longer
// finds, was closed.
std::string step_error(const HandOver& h, const std::string& error);

}  // namespace tasven::mcp::sending
