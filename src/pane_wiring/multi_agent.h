#pragma once
// The multi-agent mode commands and the start-up clean-up of the per-pane files. The
// backend keeps no per-tab mode: the real work happens when a pane's agent is launched.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "util/expected.h"

namespace tasven::mcp {

// {"ok": true, "warnings": []}
nlohmann::ordered_json multi_agent_mode_report();

// The report when `workspace` is an existing folder (links followed), else
// "workspace is not a directory: " + workspace.
Expected<nlohmann::ordered_json> enable_multi_agent_mode(const std::string& workspace);

// Removes what the pane wiring of instances that have ended left behind: their pane folders
// in the runtime folder and their "tasven-pane-*" entries of Gemini CLI's extensions folder,
// then the enablement entries of those names, each with its record (pane_owners.h). What a
// running instance made stays. A piece without a record (made by a version that kept none)
// goes only when `another_instance_may_run` says no; without it, when no other process of
// the user runs this program or one of its name. Logs only a failure to change the
// enablement file.
void cleanup_pane_artifacts();
void cleanup_pane_artifacts(const std::function<bool()>& another_instance_may_run);

// Runs the clean-up on the blocking pool, holding the lock of the pane wiring (which every
// pane launch takes to write them): the window does not wait for it, and no launch of this
// run writes its files while it runs.
void start_pane_cleanup(base::AppState& state);

}  // namespace tasven::mcp
