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
  Clock::time_point submitted_at;
  // What has reached the pane, for a failure to say. `BesideUsers`: the text is in the line
  // with keys the user typed after it, and is left there: taking it back would take theirs.
  // `PerhapsSubmitted`: the call stopped waiting for its Enter, which is written only before the
  // deadline, so the text is taken back unless the Enter went in as the time ran out.
  // `TakenBack`: submitted, not taken by the agent, and taken back out of its box (the failure
  // says so itself).
  enum class Written { Nothing, Typed, BesideUsers, Submitted, PerhapsSubmitted, TakenBack } written = Written::Nothing;
  // What typing drew in the agent's box, when it drew the text or a placeholder of it.
  std::optional<TypedDrawing> drawing;
  // Set on the input queue once the first Enter went in, for what runs there after it: a call
  // cancelled while its Enter step was under way no longer knows whether it was written.
  std::shared_ptr<std::atomic<bool>> entered = std::make_shared<std::atomic<bool>>(false);
};

// A step's failure as the caller is told it: a pane this call found before, and no longer
// finds, was closed.
std::string step_error(const HandOver& h, const std::string& error);

}  // namespace tasven::mcp::sending
