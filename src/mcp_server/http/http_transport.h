#pragma once
// The streamable-HTTP front of the MCP servers: starting one with settings beyond the shared
// contract in mcp.h (http_settings.h), and the path of the manifest that the per-pane wiring
// keeps.
#include <cstdint>
#include <filesystem>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "mcp_server/http/http_settings.h"
#include "mcp_server/mcp.h"

namespace tasven::mcp {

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
