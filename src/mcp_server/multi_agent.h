#pragma once
// The multi-agent mode commands and the start-up clean-up of the per-pane files. The
// backend keeps no per-tab mode: the real work happens when a pane's agent is launched.
#include <string>

#include <nlohmann/json.hpp>

#include "util/expected.h"

namespace tasven::mcp {

// {"ok": true, "warnings": []}
nlohmann::ordered_json multi_agent_mode_report();

// The report when `workspace` is an existing folder (links followed), else
// "workspace is not a directory: " + workspace.
Expected<nlohmann::ordered_json> enable_multi_agent_mode(const std::string& workspace);

// Removes what an earlier run's pane wiring left: the `panes` folder in the runtime folder
// and every "tasven-pane-*" entry of Gemini CLI's extensions folder, then the entries of
// those names in Gemini CLI's enablement file. Reports nothing.
void cleanup_pane_artifacts();

}  // namespace tasven::mcp
