#pragma once
// The request handler of one MCP session and the table of the four pane tools.
// make_pane_handler_factory (mcp.h) is defined here.
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "mcp_server/mcp.h"
#include "mcp_server/pane_tools.h"
#include "mcp_server/send_to_pane.h"

namespace tasven::mcp {

inline constexpr const char* kProtocolVersion = "2024-11-05";
inline constexpr int kInvalidParams = -32602;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInternalError = -32603;
// What a call ended by cancellation answers (the transport normally sends nothing then).
inline constexpr int kRequestCancelled = -32800;

// The initialize instructions and the tools/list entries, built once.
const std::string& server_instructions();
const json& tool_descriptors();  // {"tools": [...]}

// Argument records as a tool call carries them: absent arguments are an empty object, null
// is absent for an optional field, unknown keys are ignored. The error text names the
// field and what was wrong; the handler puts "failed to deserialize parameters: " before it.
Expected<ReadPaneArgs> decode_read_pane_args(const json* arguments);
Expected<SendToPaneArgs> decode_send_to_pane_args(const json* arguments);

// Answers one request of the session that `server` handles, which came from `origin`. Never
// throws: a call ended by cancellation answers kRequestCancelled.
boost::asio::awaitable<RpcOutcome> handle_mcp_request(std::shared_ptr<const McpPaneServer> server, std::string method,
                                                      json params, CallOrigin origin = {});

}  // namespace tasven::mcp
