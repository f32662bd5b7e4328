#pragma once
// The hook channel: a loopback TCP listener to which the forwarder script (run by the agents
// of the program's own sessions: Claude Code and Gemini CLI on their hook events, Codex at the
// end of each turn) sends one line per report. Each line becomes an `agent-status` event for
// the web interface, and what it says of a turn is noted in the session's activity record.
//
// One exchange per connection: the client sends one line of JSON and a line feed, the
// server answers "{}\n" and closes. Only lines carrying this run's token are passed on; the
// token reaches the agents' sessions through their environment (a Gemini CLI pane's through
// its extension's hooks) and nowhere else, so other local processes cannot set a pane's
// status.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/app_state.h"
#include "base/shell_api.h"
#include "util/expected.h"

namespace tasven::hooks {

// One message of the line protocol and the payload of the event it becomes.
struct HookPayload {
  std::string tab_id;  // the session id the agent runs in
  std::string tool;    // possibly empty
  std::string status;  // passed on as sent ("working", "wait_input" or "idle" from our script)
  std::string event;   // the agent's event name ("PreToolUse", "AfterAgent", "agent-turn-complete", ...)
  bool operator==(const HookPayload&) const = default;
};

// What a line carries of the turn it reports besides the event: the request the agent took
// and its answer, when the agent's report held them. Passed on to the activity record, never
// to the event or the log.
struct TurnTexts {
  std::optional<std::string> prompt;
  std::optional<std::string> answer;
};

// What one line of a connection amounts to.
struct HookLine {
  enum class Kind { Accepted, BadJson, WrongToken };
  Kind kind = Kind::BadJson;
  HookPayload payload;  // Accepted
  TurnTexts texts;      // Accepted
  std::string error;    // BadJson: the reader's or the check's text
  std::string shown;    // BadJson: the line for the log, without the token's value or the turn's texts
};

// Reads one trimmed line. `token` is this run's token: an object whose `token` member is
// not exactly it is refused before its other members are looked at. The four members are
// required strings; `prompt` and `answer`, when present, are strings too; other members are
// ignored; a repeated member makes the line bad.
HookLine read_hook_line(std::string_view line, std::string_view token);

// The log entry for a line (without the component prefix): client text with its control
// characters escaped and cut to a bounded length, never the token.
std::string hook_log_text(const HookLine& line);

// The event payload: {"tab_id", "tool", "status", "event"} in that order.
std::string hook_event_json(const HookPayload& payload);

// Equal texts, in a time that does not depend on where they first differ.
bool equal_in_constant_time(std::string_view given, std::string_view expected);

struct HookServerConfig {
  boost::asio::ip::tcp::endpoint listen_on{boost::asio::ip::address_v4::loopback(), 0};
  // A line longer than this is a read error. The script sends a request and an answer of at
  // most 64 KiB of UTF-8 each; JSON writes a control character in six bytes, so each takes at
  // most 384 KiB of the line, and the line stays under 800 KiB.
  size_t max_line = 1024 * 1024;
  // A connection that has not finished its exchange by then is closed.
  std::chrono::milliseconds connection_cap{5000};
  // Connections open at once; the next is closed unread.
  size_t max_connections = 256;
  // Log lines about refused input (bad or unauthorised lines, read errors, idle
  // connections) per window; past that they are counted, and the count is logged with the
  // next one that gets through.
  size_t refusals_logged = 32;
  std::chrono::milliseconds refusal_log_window{std::chrono::minutes(1)};
};

// What the server does with each accepted line besides its event (on the io thread).
using HookNoted = std::function<void(const HookPayload&, TurnTexts)>;

// Binds, starts the accept loop on `io` and gives the port. Logs the listening address.
Expected<uint16_t> start_hook_server(boost::asio::io_context& io, std::shared_ptr<base::AppHandle> app,
                                     std::string token, const HookServerConfig& config = {}, HookNoted noted = {});

// The set-up step: a fresh 128-bit token, the server on state.io, then the token and the
// port published in `state`. The start and end of each turn an agent reports are noted in its
// session's activity record (its request and answer with them), where its status follows them
// at once and send_to_pane looks for the end of the turn it asked for. A failure is logged and
// leaves hook_port at 0, so the agents start without the hook variables; it never stops the
// program.
void start_hook_channel(base::AppState& state, std::shared_ptr<base::AppHandle> app,
                        const HookServerConfig& config = {});

}  // namespace tasven::hooks
