#include "mcp_server/http/http_transport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp_server/http/http_connection.h"
#include "platform/paths.h"
#include "platform/socket_owner.h"
#include "platform/atomic_file.h"
#include "util/run_on.h"

namespace tasven::mcp {

namespace {

using tcp = asio::ip::tcp;

// Agent tools started from this program must not inherit the listener or a connection:
// a child holding a connection open would keep its client waiting for an end.
void close_on_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

Status listen_on_loopback(tcp::acceptor& acceptor, uint16_t port) {
  boost::system::error_code ec;
  tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  acceptor.open(endpoint.protocol(), ec);
  if (ec) return fail(ec.message());
  close_on_exec(acceptor.native_handle());
  // Lets a remembered port be taken again while old connections of an earlier run linger
  // in TIME_WAIT; on Linux it never lets two listeners share a port.
  acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return fail(ec.message());
  }
  return Status::success();
}

Status write_endpoint_file(const base::McpEndpoint& endpoint) {
  auto dir = platform::program_dir();
  if (!dir) return fail("no home dir");
  std::error_code ec;
  std::filesystem::create_directories(*dir, ec);
  if (ec) return fail(ec.message());
  return platform::write_file_atomic(*dir / "mcp-endpoint.json", serialize_mcp_endpoint(endpoint, true));
}

asio::awaitable<void> serve_admitted(std::shared_ptr<http::HttpServer> server, tcp::socket socket,
                                     tasven::base::LoopbackGate::Slot) {
  co_await http::serve_connection(std::move(server), std::move(socket));
}

// Connections taken per wake-up before the loop lets the connections' own work run again.
constexpr int kAcceptBatch = 64;

// Takes every waiting connection per wake-up as a bare descriptor, and refuses another
// user's (or one too many) before anything is made for it: no socket object, no strand,
// no registration with the reactor, closed unread. Measured with bench/peer_check (two
// processes of another user connecting and resetting as fast as they can): the loop
// refuses 23,000-35,000 connections a second where taking them one by one through
// async_accept refused 7,000-12,000.
//
// The loop runs on a strand of its own with the listener, so that a stop (which closes the
// listener on that strand) never meets an accept halfway; it ends once the listener is closed.
asio::awaitable<void> accept_loop(std::shared_ptr<tcp::acceptor> listener, std::shared_ptr<http::HttpServer> server) {
  tcp::acceptor& acceptor = *listener;
  boost::system::error_code nb;
  acceptor.non_blocking(true, nb);
  const auto protocol = acceptor.local_endpoint(nb).protocol();
  for (;;) {
    auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    bool pause = static_cast<bool>(ec);
    for (int taken = 0; !pause && taken < kAcceptBatch; ++taken) {
      int fd = platform::accept_waiting_connection(acceptor.native_handle());
      if (fd == -EAGAIN || fd == -EWOULDBLOCK) break;
      if (fd == -ECONNABORTED) continue;  // the client gave up while waiting
      if (fd < 0) {
        pause = true;
        break;
      }
      // Another user's process, or one connection too many: closed before a byte is read.
      auto slot = server->gate.admit(fd);
      if (!slot) {
        ::close(fd);
        continue;
      }
      asio::any_io_executor strand = asio::make_strand(acceptor.get_executor());
      tcp::socket socket(strand);
      boost::system::error_code assigned;
      socket.assign(protocol, fd, assigned);
      if (assigned) {
        ::close(fd);
        continue;
      }
      asio::co_spawn(strand, serve_admitted(server, std::move(socket), std::move(*slot)), asio::detached);
    }
    if (!acceptor.is_open()) co_return;
    if (pause) {
      // Out of descriptors or memory for a moment: try again shortly rather than spin or
      // stop serving for good.
      asio::steady_timer timer(acceptor.get_executor(), std::chrono::milliseconds(50));
      co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
  }
}

}  // namespace

uint64_t unix_now_secs() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return 0;
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

std::string serialize_mcp_endpoint(const base::McpEndpoint& endpoint, bool pretty) {
  ojson j;
  j["url"] = endpoint.url;
  j["port"] = endpoint.port;
  j["pid"] = endpoint.pid;
  j["started_at"] = endpoint.started_at;
  return j.dump(pretty ? 2 : -1, ' ', false, ojson::error_handler_t::replace);
}

std::filesystem::path mcp_state_path() {
  return platform::program_dir().value_or(std::filesystem::path(".") / ".tasven-cli") / "mcp-state.json";
}

asio::awaitable<Expected<base::StartedServer>> start_stoppable_mcp_server_with(asio::io_context& io,
                                                                                HandlerFactory factory,
                                                                                uint16_t preferred_port,
                                                                                bool write_endpoint_file_too,
                                                                                TransportSettings settings) {
  using Result = Expected<base::StartedServer>;
  auto listener = std::make_shared<tcp::acceptor>(asio::make_strand(io));
  tcp::acceptor& acceptor = *listener;
  // A taken preferred port is not an error: the caller learns the real port from the result.
  Status listening = preferred_port != 0 ? listen_on_loopback(acceptor, preferred_port) : fail("");
  if (!listening) listening = listen_on_loopback(acceptor, 0);
  if (!listening) co_return Result(fail(listening.error()));

  boost::system::error_code ec;
  tcp::endpoint local = acceptor.local_endpoint(ec);
  if (ec) co_return Result(fail(ec.message()));
  base::McpEndpoint endpoint;
  endpoint.port = local.port();
  endpoint.url = "http://" + local.address().to_string() + ":" + std::to_string(endpoint.port) + "/mcp";
  endpoint.pid = static_cast<uint32_t>(::getpid());
  endpoint.started_at = unix_now_secs();

  if (write_endpoint_file_too) {
    // The file is flushed to disk, which must not hold up an io thread.
    Status written;
    if (settings.blocking) {
      auto write = [endpoint] { return write_endpoint_file(endpoint); };
      written = co_await util::run_on(*settings.blocking, std::move(write));
    } else
      written = write_endpoint_file(endpoint);
    // Returning drops the acceptor: no port stays bound for a server nobody can find.
    if (!written) co_return Result(fail(written.error()));
  }

  auto server = std::make_shared<http::HttpServer>(std::move(factory), settings, endpoint.port);
  server->ending->add_server(std::shared_ptr<http::SessionStore>(server, &server->sessions));
  const asio::any_io_executor strand = acceptor.get_executor();
  // Closed on the loop's strand: the port refuses connections from then on, and the loop ends.
  auto stop = [strand, weak = std::weak_ptr<tcp::acceptor>(listener)] {
    asio::post(strand, [weak] {
      boost::system::error_code ignored;
      if (auto open = weak.lock()) open->close(ignored);
    });
  };
  asio::co_spawn(strand, accept_loop(std::move(listener), std::move(server)), asio::detached);
  co_return Result(base::StartedServer{std::move(endpoint), std::move(stop)});
}

asio::awaitable<Expected<base::McpEndpoint>> start_mcp_server_with(asio::io_context& io, HandlerFactory factory,
                                                                     uint16_t preferred_port,
                                                                     bool write_endpoint_file_too,
                                                                     TransportSettings settings) {
  // Named: g++ 12 destroys a temporary written inside a co_await or co_return expression twice.
  auto starting = start_stoppable_mcp_server_with(io, std::move(factory), preferred_port, write_endpoint_file_too,
                                                  std::move(settings));
  Expected<base::StartedServer> started = co_await std::move(starting);
  Expected<base::McpEndpoint> endpoint = started ? Expected<base::McpEndpoint>(std::move(started->endpoint))
                                                 : Expected<base::McpEndpoint>(fail(started.error()));
  co_return endpoint;
}

asio::awaitable<Expected<base::McpEndpoint>> start_mcp_server_with(asio::io_context& io, HandlerFactory factory,
                                                                     uint16_t preferred_port,
                                                                     bool write_endpoint_file_too) {
  return start_mcp_server_with(io, std::move(factory), preferred_port, write_endpoint_file_too, TransportSettings{});
}

}  // namespace tasven::mcp
