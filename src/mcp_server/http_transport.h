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

#include "mcp_server/http_ending.h"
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
  // The program's end, which the server's calls are answered for; a server of its own
  // without one.
  std::shared_ptr<http::ServerEnding> ending;

  // Bounds on what one client can make the program hold.
  // Open connections; the next is closed unread.
  size_t max_connections = 256;
  // A new connection that has not sent a whole request by then is closed.
  std::chrono::milliseconds first_request_timeout{std::chrono::seconds(10)};
  // Messages in one JSON-RPC batch; a longer batch is refused whole.
  size_t max_batch = 32;
  // Answer bytes a connection holds for a client that does not read them: the calls of a
  // batch run one after another, and the next starts only while fewer are waiting.
  size_t answer_budget = 16u << 20;
  // Sessions per server and their idle expiry.
  size_t max_sessions = 1000;
  std::chrono::steady_clock::duration session_idle_expiry = std::chrono::hours(1);
};

// start_mcp_server_with (mcp.h) with explicit transport settings.
asio::awaitable<Expected<base::McpEndpoint>> start_mcp_server_with(asio::io_context& io, HandlerFactory factory,
                                                                     uint16_t preferred_port,
                                                                     bool write_endpoint_file,
                                                                     TransportSettings settings);
// The same, with what stops the server (start_stoppable_mcp_server in mcp.h).
asio::awaitable<Expected<base::StartedServer>> start_stoppable_mcp_server_with(asio::io_context& io,
                                                                                HandlerFactory factory,
                                                                                uint16_t preferred_port,
                                                                                bool write_endpoint_file,
                                                                                TransportSettings settings);

// `.tasven-cli/mcp-state.json` in the home folder, or below "." without one. Creates nothing.
std::filesystem::path mcp_state_path();

}  // namespace tasven::mcp
