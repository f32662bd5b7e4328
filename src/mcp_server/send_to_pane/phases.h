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
#include "mcp_server/send_to_pane/take_back.h"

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
  // What has reached the pane, for a failure to say. Set as the text is typed (`Typed`), as its
  // Enter goes in (`Submitted`), and as the take-back (take_back.h) is queued (`TakingBack`),
  // which the call runs before it answers on every way it ends before the agent took the text.
  enum class Written {
    Nothing,
    Typed,       // in the line, unsubmitted (meant to stay there when the call does not submit)
    Submitted,   // its Enter went in
    TakingBack,  // the take-back is queued: `taken_back` says what became of the text
  } written = Written::Nothing;
  // What the take-back made of the text: none while it waits behind input the pane had not read
  // by the call's end, the error where writing its keys failed.
  std::optional<Expected<TakeBack>> taken_back;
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
