#pragma once
// The environment and working folder of a terminal session's child.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tasven::terminal {

// What the host system contributes; filled from the real system by host_facts().
struct HostFacts {
  std::vector<std::string> own_env;        // the program's own environment, "NAME=value"
  std::optional<std::string> login_shell;  // the user's login shell, when it exists
  bool en_us_utf8 = false;                 // whether the en_US.UTF-8 locale is installed
};
HostFacts host_facts();
// The user's login shell from the password database, when it is an executable file.
std::optional<std::string> login_shell();

struct ChildEnvRequest {
  std::string session_id;
  std::string program;
  std::optional<std::string> tool;
  std::optional<std::string> theme_mode;
  std::optional<std::string> locale;
  // The working folder, only when it names an existing folder.
  std::optional<std::string> working_folder;
  uint16_t hook_port = 0;
  std::string hook_secret;  // the session's own, given with a non-zero hook_port
};

// The size of a session's hook secret: 128 random bits, written as hex.
inline constexpr size_t kHookSecretBytes = 16;

// The agent tools get the variables that make them behave in a terminal of their own.
bool is_agent_tool(const std::optional<std::string>& tool);

// The agents that run the hook forwarder script with their session's environment: Claude Code
// and Codex (their hooks). They get the hook variables: the session id, the hook server's port,
// the tool and the session's own secret, which an agent started inside the session inherits
// with them. A pane's Gemini CLI gets them in its extension's hooks instead.
bool reports_turns_from_env(const std::optional<std::string>& tool);

// Whether the hook forwarder whose words are `argv` (AppState::hook_forwarder, the script last)
// may be handed to an agent, which runs it as the user at every turn: the script is still a
// file of the user's alone, in its folder and the program's folder, which no one else can
// write. A refusal is logged; the agent then starts without the hook channel.
bool hook_forwarder_still_private(const std::vector<std::string>& argv);

// The child's environment, "NAME=value" entries in a stable order (the host's first, new
// names after). Writes the SHELL line to standard error when it picks the login shell.
std::vector<std::string> build_child_environment(const ChildEnvRequest& request, const HostFacts& host);

// Sets NAME to value in an environment list, replacing an earlier value.
void set_env(std::vector<std::string>& env, std::string_view name, std::string_view value);
// Removes every entry of NAME.
void unset_env(std::vector<std::string>& env, std::string_view name);

// ["a", "b \"c\""]: each text in double quotes with control characters, double quotes and
// backslashes escaped; "[]" for none.
std::string quoted_list(const std::vector<std::string>& items);
// One text in double quotes, escaped as in quoted_list.
std::string quote_text(std::string_view text);

}  // namespace tasven::terminal
