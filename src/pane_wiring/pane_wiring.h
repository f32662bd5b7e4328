#pragma once
// Points the agent of a multi-agent pane at an MCP server of its own: finds or starts the
// pane's server, records it in the manifest that `tasven-cli mcp-status` reads, and writes
// the files (and builds the arguments) through which claude, codex and gemini reach it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/app_state.h"
#include "mcp_server/mcp.h"
#include "pane_wiring/pane_places.h"
#include "terminal/launcher.h"
#include "util/expected.h"

namespace tasven::mcp {

namespace fs = std::filesystem;

// The server key under which every tool finds the program's MCP server.
inline constexpr std::string_view kServerKey = "tasven-cli";

// ---- Names and places ---------------------------------------------------------------------

// Each character that is not an ASCII letter, digit or "-" becomes one "_" (a character
// outside ASCII counts once, however many bytes it has): "T::pane-1" -> "T__pane-1".
std::string sanitize_pane_id(std::string_view session_id);
// "tasven-pane-" + the id encoded so that Gemini CLI accepts it and no two ids meet. Gemini CLI
// skips an extension whose name holds anything but ASCII letters, digits and "-", and
// matches the names given to --extensions without regard to case. So lower-case letters and
// digits stay, "-" is written "--", and every other byte (an upper-case letter too) becomes
// "-" and its two lower-case hex digits: "T::pane-1" -> "tasven-pane--54-3a-3apane--1".
std::string gemini_extension_name(std::string_view session_id);

// ---- File texts and arguments (pretty JSON, sorted keys, no final line end) -----------------

std::string claude_mcp_config_text(const std::string& url);
std::string gemini_extension_text(const std::string& url, const std::string& extension_name);

// What a pane's agent needs to report its turns to the hook server by running the forwarder
// script itself: the shell command that runs the script, the server's port and the secret of
// the session about to start (a fresh one for each launch: a report counts only for the
// session its secret was made for).
struct TurnReporting {
  std::string command;
  uint16_t port = 0;
  std::string secret;
};
// Once the hook installer is done: none while the hook channel or the script is missing, or no
// secret can be made.
std::optional<TurnReporting> turn_reporting(base::AppState& state);
// The hooks of a pane's Gemini CLI extension (hooks/hooks.json in its folder): the session's
// start, the start and end of each turn (SessionStart, BeforeAgent, AfterAgent) and of each of
// its tool steps (BeforeTool, AfterTool: signs of work while it draws nothing) run the script
// with the session's hook variables, given in the hook itself (Gemini CLI may keep variables
// whose names hold "TOKEN" from its hooks).
std::string gemini_hooks_text(const TurnReporting& reporting, const std::string& session_id);
std::string gemini_link_record_text(const fs::path& pane_folder);
// "-c", "mcp_servers.tasven-cli.url='<url>'", "-c",
// "mcp_servers.tasven-cli.default_tools_approval_mode='approve'" (the server's tools run without
// asking), "-c", "model_instructions_file='<path>'".
// None when the url or the path holds a character that a TOML literal string cannot carry
// (a quote, a line end, another control character): the override would not parse, or
// would say something else.
std::optional<std::vector<std::string>> codex_overrides(const std::string& url, const fs::path& instructions);
// The manifest: pid, written_at, anonymous (null), panes (one entry per server).
std::string manifest_text(uint32_t pid, uint64_t written_at, const std::map<std::string, base::McpEndpoint>& panes);

// ---- The wiring ----------------------------------------------------------------------------

// The pane's server: the one already recorded, else a new one started under
// mcp_start_lock and recorded in pane_servers and the manifest. The error text is the
// whole failure of the command ("mcp spawn for <id>: <cause>"). The caller holds a use of the
// pane's wiring (inject_pane_mcp), without which the server may end at any time.
boost::asio::awaitable<Expected<base::McpEndpoint>> pane_server_endpoint(base::AppState& state,
                                                                           const std::string& session_id,
                                                                           const ServerStarter& start);

// Writes the tool's files for the pane (into its folder below `panes`, and the Gemini
// extension link into `extensions`, kept off for every other Gemini CLI in the enablement
// file first; pane_places.h) and says what the launcher adds to the tool's arguments. Each
// piece is recorded as this process's first (pane_owners.h). No file is written through a
// link: a link in the place of the pane's folder, the extension's folder or one of their
// files is never followed. None, with a log line, when a file cannot be written or the
// enablement file cannot be read: the pane then starts without wiring. With `reporting`, a
// Gemini CLI extension gets the hooks that report the pane's turns.
std::optional<terminal::PaneInjection> write_pane_files(const std::string& session_id, const std::string& tool,
                                                        const std::string& url,
                                                        const std::optional<TurnReporting>& reporting = std::nullopt);

// Removes the panes' folders, their Gemini extension links and then the links' enablement
// entries (one change of the file for them all; an entry stays while its link could not be
// removed), with this instance's records of them. A piece without this instance's record was
// not made by it; one that another running instance has a record of is left to it. Failures
// are logged.
void remove_pane_files(const std::vector<std::string>& session_ids);
// Removes the files of every pane this run wired, in use or not: the program is ending.
void remove_run_pane_files(base::AppState& state);

// Both steps, under `pane_wiring_uses`: the launch holds one use of the pane's wiring from
// before it looks for the server, and an injection whose files were written carries it on in
// wiring_in_use (the launch hands it to the session). The last use given back removes the
// pane's files and ends its server, as a launch whose wiring failed does at once. Tools other
// than claude, codex and gemini get no wiring.
boost::asio::awaitable<Expected<std::optional<terminal::PaneInjection>>> inject_pane_mcp(base::AppState& state,
                                                                                        std::string session_id,
                                                                                        std::string tool,
                                                                                        ServerStarter start);

}  // namespace tasven::mcp
