/*
 * Matches the socket inode at the far end of a connection against the process tree of each listed
 * pane's program; the first tree that holds it names the pane.
 */
#include "mcp_server/calling_pane.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include "hook_server/report_sender.h"
#include "mcp_server/pane_ids.h"
#include "platform/socket_owner.h"

namespace tasven::mcp {

std::optional<std::string> pane_holding_peer(const terminal::SessionMapHandle& map, int fd) {
  auto peer = platform::tcp_peer(fd);
  if (!peer || peer->uid != ::geteuid()) return std::nullopt;
  // The panes are read under the map's lock, their trees after it.
  std::vector<std::pair<std::string, platform::ProcessStamp>> programs;
  {
    auto sessions = map->lock();
    if (!sessions) return std::nullopt;
    for (const auto& [id, session] : **sessions)
      if (session && session->program && find_pane_marker(id)) programs.emplace_back(id, *session->program);
  }
  for (const auto& [id, program] : programs) {
    // A failed look at one tree counts as no match, and the search goes on to the next pane.
    auto holders = hooks::holders_in_program_tree(peer->inode, program);
    if (holders && !holders->empty()) return id;
  }
  return std::nullopt;
}

}  // namespace tasven::mcp
