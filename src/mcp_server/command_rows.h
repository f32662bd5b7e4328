#pragma once
// The commands of multi-agent mode and the Hyper-Agent server.
#include <vector>

#include "terminal/command_rows.h"
#include "base/command.h"

namespace tasven::mcp {

std::vector<base::CommandRow> command_rows();

// What a terminal launch attaches for a pane of a multi-agent tab: its own MCP server and
// the pane's context text.
terminal::PaneWiring launch_pane_wiring();

}  // namespace tasven::mcp
