#pragma once
// Starts one program in a pseudo-terminal and turns it into a running, registered session
// with its five threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_state.h"
#include "base/shell_api.h"
#include "terminal/block_channel.h"
#include "terminal/session.h"
#include "util/gate.h"
#include "util/expected.h"

namespace tasven::terminal {

struct SpawnRequest {
  std::string session_id;
  std::string program;
  std::vector<std::string> args;
  std::optional<std::string> working_folder;
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::optional<std::string> tool;
  std::optional<std::string> theme_mode;
  std::optional<std::string> locale;
  // Kept until the session has ended (its output is out and its record gone).
  std::shared_ptr<const void> held_until_end;
  // The secret the agent reports with when its pane's wiring gave it one (a Gemini CLI pane's
  // extension hooks); an agent that reports from its environment gets a fresh one at its spawn.
  std::string hook_secret;
};

// Terminals open at least this large; the page resizes them to its grid afterwards.
constexpr uint16_t kMinCols = 120;
constexpr uint16_t kMinRows = 24;

// The parts of a session that depend on what runs its terminal.
struct SessionCore {
  std::string id;
  std::optional<std::string> tool;
  std::shared_ptr<util::Guarded<PaneWriter>> pane_writer;
  std::shared_ptr<util::Guarded<MasterSlot>> master;
  CloseChannel::Sender close_signal;
  std::shared_ptr<BlockChannel> channel;  // the terminal's output
  // Opened when the last output is out (also when the session cannot start); none: not needed.
  std::shared_ptr<util::Gate> output_done = nullptr;
  // The terminal's size at the start.
  uint16_t cols = kMinCols;
  uint16_t rows = kMinRows;
  std::string hook_secret;  // TerminalSession::hook_secret
  std::optional<platform::ProcessStamp> program;  // TerminalSession::program
};

// Registers the session and starts its activity monitor, then the source of its output
// (`start_source`, false when it cannot start) and its output emitter; `after_end` runs on
// the emitter's thread once the session has ended. Succeeds once the record is in the
// session map and every thread runs.
Status run_session(std::shared_ptr<base::AppHandle> app, SessionMapHandle session_map, SessionCore core,
                   const std::function<bool()>& start_source, std::function<void()> after_end);

// Succeeds once the record is in the session map and every thread runs.
Status spawn_pty_session(std::shared_ptr<base::AppHandle> app, const base::AppState& state,
                         SessionMapHandle session_map, const SpawnRequest& request);

}  // namespace tasven::terminal
