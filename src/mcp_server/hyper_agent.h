#pragma once
// The Hyper-Agent endpoint: the one global MCP server of the process, whose tools see every
// pane of every tab. Started on first use on the port it had last time when that port is
// free, and registered with OpenClaw once.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "mcp_server/mcp.h"
#include "util/expected.h"

namespace tasven::mcp {

// `hyper-agent-port` in the program folder; none without a home folder.
std::optional<std::filesystem::path> hyper_agent_port_path();

// The remembered port in the file's text: white space around it is allowed, a single "+"
// too; none for anything else, for 0 and for values above 65535.
std::optional<uint16_t> parse_remembered_port(std::string_view text);

// {"url", "port", "pid", "started_at"} and {"endpoint": {...}}: the commands' answers.
nlohmann::ordered_json endpoint_json(const base::McpEndpoint& endpoint);
nlohmann::ordered_json hyper_agent_status_json(const base::McpEndpoint& endpoint);

using UrlRegistrar = std::function<void(const std::string& url)>;

// The global endpoint, starting the server when there is none yet (one server however many
// calls run at once). On the first start the bound port is remembered and `register_url`
// (OpenClaw) gets the URL. The error text is the command's whole failure.
boost::asio::awaitable<Expected<base::McpEndpoint>> start_hyper_agent_server(base::AppState& state,
                                                                               ServerStarter start,
                                                                               UrlRegistrar register_url);

// The stored endpoint, or none before the first successful start.
boost::asio::awaitable<std::optional<base::McpEndpoint>> get_hyper_agent_endpoint(base::AppState& state);

}  // namespace tasven::mcp
