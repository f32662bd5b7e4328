/*
 * Forwards pane wiring requests to the MCP side, adding a server starter built from the
 * application state.
 */
#include "terminal/pane_wiring.h"

#include "mcp_server/pane_context.h"
#include "mcp_server/pane_wiring.h"

namespace tasven::terminal {

// The coroutine keeps only a reference to state across its suspension, so state must outlive it;
// the two texts are its own copies.
boost::asio::awaitable<Expected<std::optional<PaneInjection>>> inject_pane_mcp(base::AppState& state,
                                                                              std::string session_id,
                                                                              std::string tool) {
  mcp::ServerStarter start = mcp::real_server_starter(state);
  Expected<std::optional<PaneInjection>> out =
      co_await mcp::inject_pane_mcp(state, std::move(session_id), std::move(tool), std::move(start));
  co_return out;
}

std::string build_pane_context(const std::string& session_id) { return mcp::build_pane_context(session_id); }

}  // namespace tasven::terminal
