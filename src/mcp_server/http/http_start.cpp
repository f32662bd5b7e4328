// Kept apart from the transport so that programs and tests that bring their own handler
// factory do not need the pane tools linked in.
#include "mcp_server/http/http_transport.h"
#include "mcp_server/mcp.h"

namespace tasven::mcp {

namespace {

TransportSettings settings_for(const std::shared_ptr<const McpServerState>& state) {
  TransportSettings settings;
  if (state) {
    settings.blocking = state->blocking;
    settings.ending = state->ending;
  }
  return settings;
}

asio::awaitable<Expected<base::StartedServer>> no_runtime() {
  Expected<base::StartedServer> out = fail("the async runtime is not running");
  co_return out;
}

}  // namespace

asio::awaitable<Expected<base::StartedServer>> start_stoppable_mcp_server(asio::io_context& io,
                                                                           std::optional<std::string> pane_id,
                                                                           std::shared_ptr<const McpServerState> state,
                                                                           uint16_t preferred_port) {
  TransportSettings settings = settings_for(state);
  return start_stoppable_mcp_server_with(io, make_pane_handler_factory(std::move(pane_id), std::move(state)),
                                         preferred_port, true, settings);
}

asio::awaitable<Expected<base::McpEndpoint>> start_mcp_server(asio::io_context& io,
                                                                std::optional<std::string> pane_id,
                                                                std::shared_ptr<const McpServerState> state,
                                                                uint16_t preferred_port) {
  TransportSettings settings = settings_for(state);
  return start_mcp_server_with(io, make_pane_handler_factory(std::move(pane_id), std::move(state)), preferred_port,
                               true, settings);
}

ServerStarter real_server_starter(base::AppState& state) {
  return [&state](std::optional<std::string> pane_id,
                  uint16_t port) -> asio::awaitable<Expected<base::StartedServer>> {
    if (!state.io || !state.mcp_servers) return no_runtime();
    return start_stoppable_mcp_server(*state.io, std::move(pane_id), state.mcp_servers, port);
  };
}

void begin_mcp_ending(base::AppState& state) {
  if (state.mcp_servers && state.mcp_servers->ending) state.mcp_servers->ending->begin();
}

void end_mcp_calls(base::AppState& state) {
  if (!state.mcp_servers || !state.mcp_servers->ending) return;
  http::ServerEnding& ending = *state.mcp_servers->ending;
  ending.begin();
  ending.wait_written(http::ServerEnding::Clock::now() + http::kEndingWriteLimit);
}

}  // namespace tasven::mcp
