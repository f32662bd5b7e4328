#pragma once
// Reopening an agent tool's saved conversation in a terminal session.
#include <cstdint>
#include <memory>
#include <string>

#include "base/app_state.h"
#include "base/shell_api.h"
#include "terminal/session.h"
#include "util/expected.h"

namespace tasven::terminal {

struct ResumeRequest {
  std::string session_id;        // the terminal session (the tab) the resumed tool runs under
  std::string saved_session_id;  // the SavedSession record that is resumed
  std::string tool;
  std::string session_token;  // the tool's own session id
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::string cwd;
};

// Checks the token against the tool's resume profile (the whole token must have the form),
// ends a session running under the same id, starts the tool's resume command, emits
// vado-terminal-cwd with the folder the tool runs in and drops the record from
// sessions.json. Nothing is started or changed when a check fails.
Status resume_terminal_session(std::shared_ptr<base::AppHandle> app, const base::AppState& state,
                               SessionMapHandle session_map, const ResumeRequest& request);

}  // namespace tasven::terminal
