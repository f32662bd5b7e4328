#pragma once
// Who sent a report: the kernel names the process at the far end of a hook connection, and a
// report counts for a pane only when that process belongs to the pane's own agent. Any process
// of the user can read an agent's secret from its environment; only the agent's own process
// tree can send from inside it.
//
// The sender is looked for among the processes of the pane's program's tree only (the process
// the session started, checked by its start as well as its id): a process anywhere else is
// outside the pane. The rule, over the sender's line of descent (the sender first, then its
// parent, and so on):
//  - the line must reach the pane's program;
//  - the process that ran the forwarder is the sender's nearest ancestor that is not a shell
//    (the agents run their hook commands through `sh -c`); that runner must be the pane's
//    program itself or a child of it. An agent starts with at most one process of its own
//    before the one that runs hooks: Codex's launcher starts its native program, Gemini CLI
//    starts itself again with a larger heap. An agent started inside the pane (a `claude -c`
//    run by the pane's agent) runs from a tool's shell below the agent, so its runner is at
//    least two steps below the pane's program, or a shell lies between them.
// A sender that is the pane's program itself counts too. What the rule cannot tell apart: an
// agent that the pane's program starts directly without a shell, as a plain child.
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "util/expected.h"

namespace tasven::hooks {

// Whether a report sent by the first process of `line` (its line of descent, as
// platform::process_ancestry gives it) comes from the agent of the pane whose program is
// `program`.
bool sent_by_pane_agent(const std::vector<platform::ProcessLink>& line, const platform::ProcessStamp& program);

// Whether the process name is a shell's.
bool is_shell_name(std::string_view comm);

// The processes of the running program `program`'s tree that hold the socket `inode` (a
// connection's far end, as platform::tcp_peer names it), parents before their children; fails
// when the program has ended. Only that tree is searched: a scan of every process's
// descriptors costs many times more on a busy machine.
Expected<std::vector<int64_t>> holders_in_program_tree(uint64_t inode, const platform::ProcessStamp& program);

// Whether the far end of the loopback connection `fd` is held by a process of the pane's own
// agent (sent_by_pane_agent) and of our user; every process of the pane's tree holding it must
// be. The failure says who sent it, or which look-up failed.
Status check_report_sender(int fd, const platform::ProcessStamp& program);

}  // namespace tasven::hooks
