#pragma once
// The commands of multi-agent mode, and what a terminal launch attaches for a pane of a
// multi-agent tab.
#include <vector>

#include "base/command.h"
#include "terminal/command_rows.h"

namespace tasven::mcp {

std::vector<base::CommandRow> wiring_rows();

// What a terminal launch attaches for a pane of a multi-agent tab: its own MCP server and
// the pane's context text.
terminal::PaneWiring launch_pane_wiring();

}  // namespace tasven::mcp
