#pragma once
// The settings of one streamable-HTTP server: what the server is started with and what each
// of its connections reads.
#include <chrono>
#include <cstddef>
#include <memory>

#include <boost/asio/thread_pool.hpp>

#include "mcp_server/http/http_ending.h"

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

}  // namespace tasven::mcp
