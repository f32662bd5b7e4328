#pragma once
// One HTTP/1.1 connection to an MCP server: reads requests one after another and answers
// them as the streamable-HTTP transport.
#include <cstdint>
#include <memory>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mcp_server/http/http_sessions.h"
#include "mcp_server/http/http_settings.h"
#include "base/loopback_gate.h"

namespace tasven::mcp::http {

// What every connection of one server shares.
struct HttpServer {
  HttpServer(HandlerFactory factory, TransportSettings settings, uint16_t port)
      : sessions(std::move(factory), SessionLimits{settings.max_sessions, settings.session_idle_expiry}),
        settings(settings),
        port(port),
        gate(settings.max_connections),
        ending(settings.ending ? settings.ending : std::make_shared<ServerEnding>()) {}

  SessionStore sessions;
  const TransportSettings settings;
  // The bound port: the only one that Host and Origin may name.
  const uint16_t port;
  // Admits connections in the accept loop.
  base::LoopbackGate gate;
  const std::shared_ptr<ServerEnding> ending;
};

// Serves `socket` until the client leaves or asks to close. Run it on a strand of its own:
// calls, cancellations and keep-alives of the connection all meet there.
asio::awaitable<void> serve_connection(std::shared_ptr<HttpServer> server, asio::ip::tcp::socket socket);

}  // namespace tasven::mcp::http
