// Kept apart from the transport so that programs and tests that bring their own handler
// factory do not need the pane tools linked in.
#include "mcp_server/http_transport.h"

namespace tasven::mcp {

asio::awaitable<Expected<base::McpEndpoint>> start_mcp_server(asio::io_context& io,
                                                                std::optional<std::string> pane_id,
                                                                std::shared_ptr<const McpServerState> state,
                                                                uint16_t preferred_port) {
  TransportSettings settings;
  if (state) settings.blocking = state->blocking;
  return start_mcp_server_with(io, make_pane_handler_factory(std::move(pane_id), std::move(state)), preferred_port,
                               true, settings);
}

}  // namespace tasven::mcp
