#pragma once
// How a Codex session reports its turns: the forwarder script as Codex's lifecycle hooks, set
// for that session alone by `-c` overrides. Codex hands each hook its report as JSON on standard
// input (the session's start; a turn's request at its start; its answer at its end), so no
// request or answer passes through any process's arguments, and the user's own config.toml,
// their hooks and their `notify` stay as they are.
//
// Codex runs a hook that is not managed by an administrator only once it is trusted: its
// trusted_hash in the `hooks.state` table (keyed by the hook's source, event and place) must
// be the hash of the hook's definition. Both the hooks and their trust are given on the command
// line, in the session-flags layer that Codex reads them from, so the session runs them without
// asking the user to review them and nothing is written to the user's configuration. Trusting
// every hook for the session instead (`--dangerously-bypass-hook-trust`) would also run the
// user's own hooks that they have not reviewed.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tasven::terminal {

// The events the forwarder is set for, with Codex's name for each in its hook keys.
struct CodexHookEvent {
  std::string_view name;
  std::string_view key_label;
};
inline constexpr CodexHookEvent kCodexHookEvents[] = {
    {"SessionStart", "session_start"}, {"UserPromptSubmit", "user_prompt_submit"}, {"Stop", "stop"}};

// How long Codex lets the forwarder run, in seconds: the script gives up on its report after
// its own limit (TIME_LIMIT, three seconds), and an interpreter's start on a busy machine may
// take a few more.
inline constexpr int kCodexHookTimeoutSec = 10;

// Codex's hash of a command hook's definition, "sha256:<hex>": SHA-256 of the compact JSON,
// with every object's keys sorted, of {event_name, hooks: [the hook with its time-out and
// `async`]} (no matcher: these events take none).
std::string codex_hook_hash(std::string_view key_label, const std::string& command, int timeout_sec);

// The arguments that set `forwarder` (the words that run the script) as the session's hooks
// and trust them: "-c", "hooks.<Event>=[...]" for each event, then "-c", "hooks.state={...}".
// None when a word cannot be written in TOML (it is not UTF-8).
std::optional<std::vector<std::string>> codex_hook_args(const std::vector<std::string>& forwarder);

}  // namespace tasven::terminal
