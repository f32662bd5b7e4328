#pragma once
// The tools that look at panes without changing them: whoami, list_panes and read_pane.
// Each returns the text of the one text item of its tool result.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mcp_server/mcp.h"
#include "mcp_server/pane_ids.h"

namespace tasven::mcp {

struct ReadPaneArgs {
  std::string id;
  std::optional<uint64_t> last_n_lines;
};

// Answer texts. Successful results are pretty (two-space indent), failures compact; both
// replace invalid UTF-8 instead of failing.
std::string pretty_text(const json& value);
std::string compact_text(const json& value);
// {"error": message, "status": "failed"}, compact.
std::string failure_text(const std::string& message);

std::string whoami(const McpPaneServer& server);

// The text of list_panes: its rows in their final order, sorted by short id (stable), on a
// pane server only the caller's tab with `is_self` on its own row, printed pretty. `now` and
// `unix_now` are read once by the caller.
std::string pane_rows(const std::vector<PaneSnapshot>& snapshots, const std::optional<std::string>& own_id,
                      terminal::Clock::time_point now, uint64_t unix_now);
boost::asio::awaitable<std::string> list_panes(McpPaneServer server);

struct PaneTail {
  std::string output;
  bool is_idle = false;
};
// The blocking step of read_pane: copies the entries and reads the status, each under its own
// lock and none under the map's, then builds the text after releasing every lock.
Expected<PaneTail> read_pane_tail(const terminal::SessionMapHandle& map, const std::string& id, size_t n,
                                  ScreenReader& reader);
boost::asio::awaitable<std::string> read_pane(McpPaneServer server, ReadPaneArgs args);

}  // namespace tasven::mcp
