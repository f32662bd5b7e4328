#pragma once
// Starting, or starting again, the program of one terminal pane.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_state.h"
#include "base/shell_api.h"
#include "base/tool_config.h"
#include "terminal/session.h"
#include "util/expected.h"

namespace tasven::terminal {

// What the caller attached for a pane of a multi-agent tab before its agent starts: the
// pane's MCP server, through the agent's files and arguments.
struct PaneInjection {
  std::vector<std::string> codex_args;
  std::optional<std::string> claude_mcp_config;
  // The pane's context for Claude Code's system prompt, as a file of the pane's private folder:
  // a path on its command line rather than the text with the pane's and tab's ids.
  std::optional<std::string> claude_context_file;
  std::optional<std::string> gemini_extension;
  // Held while the launch and then its session use the pane's wiring: once the last copy is
  // gone, the pane's files are removed and its server ends.
  std::shared_ptr<const void> wiring_in_use;
  // The secret written into the pane's Gemini CLI extension hooks: its session's own.
  std::string hook_secret;
};

struct LaunchRequest {
  std::string session_id;
  std::optional<std::string> tool;
  std::optional<std::string> tool_data;
  uint16_t cols = 0;
  uint16_t rows = 0;
  std::optional<std::string> theme_mode;
  std::optional<std::string> locale;
  std::optional<std::string> cwd;
};

struct LaunchPlan {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const LaunchPlan&) const = default;
};

// The connection record of a "remote" tab (its toolData).
struct RemoteData {
  std::string protocol = "ssh";
  std::string host = "localhost";
  std::optional<uint64_t> port;  // none: the protocol's own port
  std::string username = "root";
  std::string password;
};
Expected<RemoteData> read_remote_data(const std::optional<std::string>& tool_data);

// ssh reads a destination that begins with "-" as an option, and white space or control
// characters have no place in a host or user name: such data is refused, not passed on.
bool safe_remote_word(std::string_view word);
// The error for a host or user name (`what`) that safe_remote_word refuses.
std::string invalid_remote_word(std::string_view what);

// A pane of a multi-agent tab: its id holds "::pane-".
bool is_multi_agent_pane(std::string_view session_id);

// The tools whose entry in tools.json changes the program and its arguments.
bool tool_config_applies(const std::optional<std::string>& tool);

// The program and arguments of a launch: the launch table, the pane arguments, the remote
// connection data and the tool's configured command and extra arguments. `shell` is what
// the "terminal" tool and unknown tools start. `forwarder`: the words that run the hook
// forwarder script (AppState::hook_forwarder), which Codex is given as its session's hooks
// (codex_hook_args); empty for none.
Expected<LaunchPlan> plan_launch(const LaunchRequest& request, const std::optional<PaneInjection>& injection,
                                 const base::ToolConfigEntry& entry, const std::string& shell,
                                 const std::string& pane_context, const std::vector<std::string>& forwarder = {});

// The user's login shell, else $SHELL, else /bin/sh.
std::string default_shell();

// Asks a session running under `id` to close, takes it out of the map and waits
// kRestartPause, so that its last output comes before a new session's under the same id.
Status end_session_for_restart(const SessionMapHandle& session_map, const std::string& id);

// The folder a session starts in: the candidate when it names an existing folder, else the
// home folder, else none.
std::optional<std::string> session_folder(const std::optional<std::string>& candidate);

// The blocking part of vado_terminal_start: ends a session running under the same id,
// chooses the folder and spawns. Emits vado-terminal-cwd after a successful spawn.
// `pane_context` is the text a claude pane of a multi-agent tab gets as its system prompt.
Status start_terminal_session(std::shared_ptr<base::AppHandle> app, const base::AppState& state,
                              SessionMapHandle session_map, const LaunchRequest& request,
                              const std::optional<PaneInjection>& injection, const std::string& pane_context = {});

// How long a restart waits between asking the old session to close and spawning the new.
constexpr auto kRestartPause = std::chrono::milliseconds(200);

}  // namespace tasven::terminal
