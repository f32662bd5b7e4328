#include "terminal/pane_wiring.h"

namespace tasven::terminal {

// The per-pane MCP servers do not exist yet: every pane starts without wiring.
boost::asio::awaitable<Expected<std::optional<PaneInjection>>> inject_pane_mcp(server::AppState&, std::string,
                                                                              std::string) {
  co_return std::optional<PaneInjection>{};
}

std::string build_pane_context(const std::string&) { return {}; }

}  // namespace tasven::terminal
