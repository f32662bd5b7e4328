// The MCP servers' HTTP front: raw bytes from a loopback client into one connection of a
// server with the real request handler (an empty session map behind it). The input is what
// the client sends (requests, pipelined or not; heads, bodies, chunked bodies, batches,
// session headers); "@SESSION@" in it stands for the id of a live session, so inputs can
// reach the paths behind the session check. The connection must end, and whatever the
// server sends must be well-formed HTTP responses (cut short only where the client left).
//
// No real socket: a connected pair of Unix sockets, the server's end handed to the
// connection as its socket, the client's end driven on the same io context.
#include <sys/socket.h>

#include <array>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http.hpp>

#include "mcp_server/http/http_connection.h"
#include "support/check.h"

namespace {

namespace asio = boost::asio;
namespace bhttp = boost::beast::http;
namespace mcp = tasven::mcp;
using tasven::fuzz::shown;
using local_socket = asio::local::stream_protocol::socket;
using namespace std::chrono_literals;

constexpr uint16_t kPort = 4321;  // what Host must name
constexpr std::string_view kSessionMark = "@SESSION@";
constexpr std::string_view kKeepAlive = ": keep-alive";
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);

struct World {
  asio::io_context io;
  asio::thread_pool blocking{1};
  asio::thread_pool readers{1};
  std::shared_ptr<const mcp::McpServerState> state =
      mcp::make_server_state(std::make_shared<tasven::util::Guarded<tasven::base::SessionMap>>(), blocking, readers);
};

// Lives as long as the process: the pool's thread must not be joined at exit while a
// sanitizer report is being written.
World& world() {
  static World* w = new World;
  return *w;
}

struct Client {
  std::string received;
};

asio::awaitable<void> send_all(std::shared_ptr<local_socket> socket, std::string input) {
  co_await asio::async_write(*socket, asio::buffer(input), tuple_awaitable);
  boost::system::error_code ignored;
  socket->shutdown(asio::socket_base::shutdown_send, ignored);
}

// Reads until the server closes. A stream with nothing left to say but keep-alive comments
// (a GET with a request pipelined behind it stops watching for the client's end) is where
// the client leaves.
asio::awaitable<void> receive_all(std::shared_ptr<local_socket> socket, Client& client) {
  std::array<char, 16384> chunk;
  for (;;) {
    auto [ec, n] = co_await socket->async_read_some(asio::buffer(chunk), tuple_awaitable);
    if (ec) break;
    client.received.append(chunk.data(), n);
    if (std::string_view(chunk.data(), n).find(kKeepAlive) != std::string_view::npos) break;
  }
  boost::system::error_code ignored;
  socket->close(ignored);
}

// Every response in `bytes` parses; the last may be cut short.
void check_responses(std::string_view bytes, std::string_view input) {
  size_t at = 0;
  while (at < bytes.size()) {
    bhttp::response_parser<bhttp::string_body> parser;
    parser.body_limit(boost::none);
    parser.eager(true);
    while (!parser.is_done()) {
      boost::beast::error_code ec;
      size_t used = parser.put(asio::buffer(bytes.data() + at, bytes.size() - at), ec);
      at += used;
      if (ec == bhttp::error::need_more || (!ec && used == 0)) {
        // Nothing more to read: the last response, whole at the end of the stream or cut
        // short.
        parser.put_eof(ec);
        FUZZ_CHECK(!ec || ec == bhttp::error::partial_message,
                   "the last response does not parse (" + ec.message() + "): " + shown(bytes.substr(0, 2000)) +
                       "\n for " + shown(input));
        return;
      }
      FUZZ_CHECK(!ec, "a response does not parse (" + ec.message() + ") at byte " + std::to_string(at) + ": " +
                          shown(bytes.substr(0, 2000)) + "\n for " + shown(input));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  mcp::TransportSettings settings;
  settings.keep_alive = 20ms;
  settings.body_limit = 8192;
  auto server = std::make_shared<mcp::http::HttpServer>(mcp::make_pane_handler_factory(std::nullopt, w.state),
                                                        settings, kPort);
  auto session = server->sessions.create();
  if (!session) std::abort();

  std::string input(tasven::fuzz::as_text(data, size));
  for (size_t at = 0; (at = input.find(kSessionMark, at)) != std::string::npos; at += session->id().size())
    input.replace(at, kSessionMark.size(), session->id());

  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) std::abort();
  auto strand = asio::make_strand(w.io);
  asio::ip::tcp::socket server_end(strand);
  server_end.assign(asio::ip::tcp::v4(), fds[0]);
  auto client_end = std::make_shared<local_socket>(w.io, asio::local::stream_protocol(), fds[1]);

  Client client;
  bool served = false;
  asio::co_spawn(strand, mcp::http::serve_connection(server, std::move(server_end)),
                 [&](std::exception_ptr) { served = true; });
  asio::co_spawn(w.io, send_all(client_end, input), asio::detached);
  asio::co_spawn(w.io, receive_all(client_end, client), asio::detached);
  server.reset();
  session.reset();
  w.io.restart();
  w.io.run();
  FUZZ_CHECK(served, "the connection never ended for " + shown(input));
  check_responses(client.received, input);
  return 0;
}
