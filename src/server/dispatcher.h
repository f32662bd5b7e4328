#pragma once
// The single entry for the program's own commands from the page: the command table plus one
// boundary that turns every exception into an error answer.
#include <string>
#include <string_view>
#include <vector>

#include "base/command.h"

namespace tasven::server {

// The 44 commands in matching order.
const std::vector<base::CommandRow>& command_table();

// Matches the name, decodes and runs the body where its row's mode says (base::Mode):
// synchronous commands on the runtime's serial worker in the order they arrive, the pane
// commands of the keys' path at once, the long ones in their lane, asynchronous ones as
// tasks on the io threads. Returns false, without answering,
// for a name outside the table: the caller then answers with command_not_found_text(), so
// it must keep its own reference to the responder (otherwise the responder's destructor
// sends its generic fallback text first).
bool dispatch_command(base::CommandCall call, base::CommandContext& ctx);

// The rejection the shell gives for a name that no one handles.
std::string command_not_found_text(std::string_view name);

}  // namespace tasven::server
