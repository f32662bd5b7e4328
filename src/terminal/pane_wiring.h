#pragma once
// What a pane of a multi-agent tab needs from the MCP side before its agent starts: the
// pane's own server, attached through the agent's files and arguments.
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/app_state.h"
#include "util/expected.h"

namespace tasven::terminal {

struct PaneInjection {
  std::vector<std::string> codex_args;
  std::optional<std::string> claude_mcp_config;
  std::optional<std::string> gemini_extension;
};

// Attaches the pane's MCP server for `tool` (claude, codex or gemini). Nothing when the
// pane gets no wiring; an error text when its server cannot start.
boost::asio::awaitable<Expected<std::optional<PaneInjection>>> inject_pane_mcp(base::AppState& state,
                                                                              std::string session_id,
                                                                              std::string tool);

// The text that tells the agent of a pane who it is and how to work with the other panes.
std::string build_pane_context(const std::string& session_id);

}  // namespace tasven::terminal
