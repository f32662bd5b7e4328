#pragma once
// Starts the global MCP server (the real transport and handler) on a runtime, for the
// benchmark programs that serve from their own process.
#include <future>
#include <memory>
#include <optional>

#include <boost/asio/co_spawn.hpp>

#include "mcp_server/mcp.h"
#include "base/runtime.h"

namespace tasven::bench {

inline Expected<base::McpEndpoint> start_global_server(base::Runtime& runtime,
                                                         std::shared_ptr<const mcp::McpServerState> state) {
  // Expected has no empty state, so the result comes back through a promise of an optional.
  std::promise<std::optional<Expected<base::McpEndpoint>>> promise;
  auto start = [](boost::asio::io_context& io, std::shared_ptr<const mcp::McpServerState> state)
      -> boost::asio::awaitable<std::optional<Expected<base::McpEndpoint>>> {
    co_return co_await mcp::start_mcp_server(io, std::nullopt, std::move(state), 0);
  };
  boost::asio::co_spawn(runtime.io(), start(runtime.io(), std::move(state)),
                        [&promise](std::exception_ptr e, std::optional<Expected<base::McpEndpoint>> r) {
                          if (e) r = Expected<base::McpEndpoint>(fail("start_mcp_server threw"));
                          promise.set_value(std::move(r));
                        });
  return *promise.get_future().get();
}

}  // namespace tasven::bench
