#pragma once
// Starts one program in a pseudo-terminal and turns it into a running, registered session
// with its five threads.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/app_state.h"
#include "base/shell_api.h"
#include "terminal/session.h"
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
};

// Terminals open at least this large; the page resizes them to its grid afterwards.
constexpr uint16_t kMinCols = 120;
constexpr uint16_t kMinRows = 24;

// Succeeds once the record is in the session map and every thread runs.
Status spawn_pty_session(std::shared_ptr<base::AppHandle> app, const base::AppState& state,
                         SessionMapHandle session_map, const SpawnRequest& request);

}  // namespace tasven::terminal
