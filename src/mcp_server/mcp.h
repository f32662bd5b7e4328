#pragma once
// The MCP side of the program: one handler per MCP session, shared per-server state, and the
// seams between the HTTP transport, the request handler and the pane tools.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "mcp_server/hand_over_queues.h"
#include "mcp_server/pane_readings.h"
#include "mcp_server/screen_reader.h"
#include "platform/unique_fd.h"
#include "terminal/session.h"
#include "util/expected.h"

namespace tasven::mcp {

namespace asio = boost::asio;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace http {
class ServerEnding;
}

// State shared by every session of a server; never changed after it is made. The program makes
// one for all its servers (make_server_state), so that the calls of every client to one pane
// take turns: its readings and its hand-overs.
struct McpServerState {
  terminal::SessionMapHandle session_map;
  // Where the tools' blocking steps run (map and session locks); terminal writes run on
  // each pane's own input queue instead, and readings of a pane's output in `readings`.
  asio::thread_pool* blocking = nullptr;
  std::shared_ptr<PaneReadings> readings;
  std::shared_ptr<HandOverQueues> hand_overs = std::make_shared<HandOverQueues>();
  // What plays a pane's output on a screen for the readings.
  std::shared_ptr<ScreenReader> screen_reader = std::make_shared<ScreenReader>(screen_reader_beside_program());
  // The program's end as every server sees it (http_ending.h); none: each server on its own.
  std::shared_ptr<http::ServerEnding> ending;
};

// The state of every server of the program: readings on `readers` (the runtime's pane readers).
std::shared_ptr<const McpServerState> make_server_state(terminal::SessionMapHandle map, asio::thread_pool& blocking,
                                                        asio::thread_pool& readers);

// The handler of one MCP session.
struct McpPaneServer {
  std::optional<std::string> pane_id;  // the pane's full session id; none for the global server
  std::shared_ptr<const McpServerState> state;
  // Whose calls these are, for the bounds that keep one client from crowding out the others:
  // the pane on a pane server (all its sessions), the session on the global server.
  std::string client;
  // On the global server, for one send_to_pane call: the pane whose process tree the caller
  // runs in. The call is on record as that pane's wait, so that a circle through it is refused;
  // nothing else about the call changes.
  std::optional<std::string> waiting_pane;
};

// Where a call came from: the connection it arrived on, for a tool that asks the kernel who is
// at its far end.
struct CallOrigin {
  // A duplicate of the connection's socket, open as long as a call holds it (the connection's
  // own descriptor may be closed and its number reused meanwhile); none outside a connection.
  std::shared_ptr<const platform::UniqueFd> socket;
};

// A JSON-RPC error answer.
struct RpcError {
  int code = 0;
  std::string message;
};
using RpcOutcome = std::variant<json, RpcError>;  // the "result" member, or an error

// One request (or notification: the transport ignores the outcome) of one session. The call
// is cancelled through the awaiting coroutine's cancellation slot (the transport cancels a
// call on notifications/cancelled, on DELETE of the session and when the client goes away).
using RequestHandler = std::function<asio::awaitable<RpcOutcome>(const std::string& method, const json& params,
                                                                  const CallOrigin& origin)>;
// Makes the handler of a new session.
using HandlerFactory = std::function<RequestHandler()>;

// The handler behind every session of the program's servers (request handling and the tool
// registry): builds an McpPaneServer for the session and answers its requests.
HandlerFactory make_pane_handler_factory(std::optional<std::string> pane_id,
                                         std::shared_ptr<const McpServerState> state);

// Starts one MCP server on 127.0.0.1: binds (the preferred port, else any), writes
// mcp-endpoint.json, and serves "/mcp" until it is stopped (the port is closed; connections
// already open are served until their clients leave). Runs on `io`.
asio::awaitable<Expected<base::StartedServer>> start_stoppable_mcp_server(asio::io_context& io,
                                                                           std::optional<std::string> pane_id,
                                                                           std::shared_ptr<const McpServerState> state,
                                                                           uint16_t preferred_port);
// The same, serving until the process ends.
asio::awaitable<Expected<base::McpEndpoint>> start_mcp_server(asio::io_context& io,
                                                                std::optional<std::string> pane_id,
                                                                std::shared_ptr<const McpServerState> state,
                                                                uint16_t preferred_port);

// Starts one MCP server: the pane's full session id (none for the global server) and the
// preferred port (0: any). The real one is start_stoppable_mcp_server on the state's
// io_context; tests put their own in its place.
using ServerStarter = std::function<asio::awaitable<Expected<base::StartedServer>>(
    std::optional<std::string> pane_id, uint16_t preferred_port)>;
ServerStarter real_server_starter(base::AppState& state);

// The program is ending: every call in flight on the program's servers, and every call that
// arrives from now on, is answered with an error that says so. Does not wait; again does nothing.
void begin_mcp_ending(base::AppState& state);
// begin_mcp_ending, then waits until those answers are written, at most a short limit
// (http::kEndingWriteLimit), so that they leave before the process exits.
void end_mcp_calls(base::AppState& state);

// Same, with any handler factory (the transport's tests use their own).
asio::awaitable<Expected<base::McpEndpoint>> start_mcp_server_with(asio::io_context& io,
                                                                     HandlerFactory factory,
                                                                     uint16_t preferred_port,
                                                                     bool write_endpoint_file);

// Whole seconds since the Unix epoch; 0 when the clock reads earlier.
uint64_t unix_now_secs();

// {"url", "port", "pid", "started_at"}: pretty (two-space indent, no final line end) or compact.
std::string serialize_mcp_endpoint(const base::McpEndpoint& endpoint, bool pretty);

}  // namespace tasven::mcp
