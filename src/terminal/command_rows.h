#pragma once
// The terminal commands: start, input, resize, kill and resume of the sessions.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/command.h"
#include "terminal/launcher.h"
#include "util/expected.h"

namespace tasven::terminal {

// What a launch asks of the caller for a pane of a multi-agent tab (the MCP side gives it).
struct PaneWiring {
  // Attaches the pane's MCP server for `tool` (claude, codex or gemini). Nothing when the
  // pane gets no wiring; an error text when its server cannot start.
  std::function<boost::asio::awaitable<Expected<std::optional<PaneInjection>>>(base::AppState& state,
                                                                               std::string session_id,
                                                                               std::string tool)>
      attach;
  // The text a claude pane gets as its system prompt.
  std::function<std::string(const std::string& session_id)> context;
};

std::vector<base::CommandRow> command_rows(PaneWiring wiring);

}  // namespace tasven::terminal
