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
#include "terminal/launcher.h"
#include "util/expected.h"

namespace tasven::mcp {

namespace fs = std::filesystem;

// The server key under which every tool finds the program's MCP server.
inline constexpr std::string_view kServerKey = "tasven-cli";
inline constexpr std::string_view kExtensionPrefix = "tasven-pane-";

// Starts one MCP server: the pane's full session id (none for the global server) and the
// preferred port (0: any). The real one is start_mcp_server on the state's io_context;
// tests put their own in its place.
using ServerStarter = std::function<boost::asio::awaitable<Expected<base::McpEndpoint>>(
    std::optional<std::string> pane_id, uint16_t preferred_port)>;
ServerStarter real_server_starter(base::AppState& state);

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
// `panes` in the private runtime folder; an error when that folder cannot be had.
Expected<fs::path> panes_dir();
// `.gemini/extensions` in the home folder; none without a home folder.
std::optional<fs::path> gemini_extensions_dir();
// Our mark that the program made Gemini CLI's enablement file (gemini_enablement.h), in the
// program folder; none without a home folder.
std::optional<fs::path> gemini_enablement_made_mark();

// ---- File texts and arguments (pretty JSON, sorted keys, no final line end) -----------------

std::string claude_mcp_config_text(const std::string& url);
std::string gemini_extension_text(const std::string& url, const std::string& extension_name);

// What a pane's agent needs to report its turns to the hook server by running the forwarder
// script itself: the shell command that runs the script and the server's port and token.
struct TurnReporting {
  std::string command;
  uint16_t port = 0;
  std::string token;
};
// Once the hook installer is done: none while the hook channel or the script is missing.
std::optional<TurnReporting> turn_reporting(base::AppState& state);
// The hooks of a pane's Gemini CLI extension (hooks/hooks.json in its folder): the start and
// the end of each turn (BeforeAgent, AfterAgent) run the script with the session's hook
// variables, given in the hook itself (Gemini CLI may keep variables whose names hold
// "TOKEN" from its hooks).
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
// whole failure of the command ("mcp spawn for <id>: <cause>").
boost::asio::awaitable<Expected<base::McpEndpoint>> pane_server_endpoint(base::AppState& state,
                                                                           const std::string& session_id,
                                                                           const ServerStarter& start);

// Writes the tool's files for the pane (into `panes` below the runtime folder, and the
// Gemini extension link into `extensions`, kept off for every other Gemini CLI in the
// enablement file first) and says what the launcher adds to the tool's arguments. Each piece
// is recorded as this process's first (pane_owners.h). None when a file cannot be written,
// or the enablement file cannot be read: the pane then starts without wiring. With
// `reporting`, a Gemini CLI extension gets the hooks that report the pane's turns.
std::optional<terminal::PaneInjection> write_pane_files(const std::string& session_id, const std::string& tool,
                                                        const std::string& url,
                                                        const std::optional<TurnReporting>& reporting = std::nullopt);

// Removes the panes' folders, their Gemini extension links and then the links' enablement
// entries (one change of the file for them all; an entry stays while its link could not be
// removed), with their records. A piece without a record was never made; one that another
// running instance has wired since (its record names that instance) is left to it. Failures
// are logged.
void remove_pane_files(const std::vector<std::string>& session_ids);
// Gives back one use of the pane's files (see `pane_file_users`); the last one removes them.
void release_pane_files(base::AppState& state, const std::string& session_id);
// Removes the files of every pane this run wired, in use or not: the program is ending.
void remove_run_pane_files(base::AppState& state);

// Both steps, under `pane_file_users`: a launch whose files were written holds one use of
// them in the injection's files_in_use. Tools other than claude, codex and gemini get no
// wiring.
boost::asio::awaitable<Expected<std::optional<terminal::PaneInjection>>> inject_pane_mcp(base::AppState& state,
                                                                                        std::string session_id,
                                                                                        std::string tool,
                                                                                        ServerStarter start);

}  // namespace tasven::mcp
