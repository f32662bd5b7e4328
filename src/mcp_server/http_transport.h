#pragma once
// The streamable-HTTP front of the MCP servers: settings beyond the shared contract in
// mcp.h, and the path of the manifest that the per-pane wiring keeps.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "mcp_server/mcp.h"

namespace tasven::mcp {

struct TransportSettings {
  // How often an open event stream gets a comment line, so that clients and proxies see a
  // live connection while an answer is pending.
  std::chrono::milliseconds keep_alive{std::chrono::seconds(15)};
  // Larger request bodies are answered 413 and the connection is closed.
  std::size_t body_limit = 4 * 1024 * 1024;
  // Where the endpoint file is written (it is flushed to disk); on the io thread without one.
  asio::thread_pool* blocking = nullptr;
};

// start_mcp_server_with (mcp.h) with explicit transport settings.
asio::awaitable<Expected<server::McpEndpoint>> start_mcp_server_with(asio::io_context& io, HandlerFactory factory,
                                                                     uint16_t preferred_port,
                                                                     bool write_endpoint_file,
                                                                     TransportSettings settings);

// `.tasven-cli/mcp-state.json` in the home folder, or below "." without one. Creates nothing.
std::filesystem::path mcp_state_path();

}  // namespace tasven::mcp
