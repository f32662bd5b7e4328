#pragma once
// Which pane a caller of the global endpoint runs in. The global endpoint has no pane of its
// own, but an agent inside a pane may be given its URL; while such an agent waits on a
// hand-over its pane waits too, and a circle of panes through it must be seen like any other.
// The kernel names the caller: the far socket of its connection, held by a process inside
// one pane's program tree (hooks::holders_in_program_tree, as for hook reports).
#include <optional>
#include <string>

#include "terminal/session.h"

namespace tasven::mcp {

// The full id of the pane whose program's process tree holds the far end of the loopback
// connection `fd`, when a process of our user does; none for a caller outside every pane, or
// when the kernel cannot say. A blocking step: socket diagnostics and a look at /proc for each
// running pane, each tree read to a bounded size.
std::optional<std::string> pane_holding_peer(const terminal::SessionMapHandle& map, int fd);

}  // namespace tasven::mcp
