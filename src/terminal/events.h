#pragma once
// The terminal events as the web interface receives them. Emission never blocks and its
// failure is ignored.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/shell_api.h"

namespace tasven::terminal {

struct AgentStatusEvent {
  std::string id;
  std::string status;  // "working", "wait_input" or, at the end of a session, "idle"
  uint64_t silence_ms = 0;
  std::optional<std::string> tool;
};

void emit_output(base::AppHandle& app, std::string_view id, std::string_view text);
// Drops the session's output events that the shell has not handed to the page yet.
void discard_queued_output(base::AppHandle& app, std::string_view id);
void emit_cwd(base::AppHandle& app, std::string_view id, std::string_view cwd);
// The end of a session: running false and no exit code (the exit event carries it).
void emit_session_ended(base::AppHandle& app, std::string_view id);
// The exit status, 128 + the signal number, or -1 when the wait failed.
void emit_exit(base::AppHandle& app, std::string_view id, int32_t exit_code);
void emit_agent_status(base::AppHandle& app, const AgentStatusEvent& event);

// The JSON text of {"id": id, "data": text}; `text` is valid UTF-8.
std::string output_payload(std::string_view id, std::string_view text);

}  // namespace tasven::terminal
