#pragma once
// The hook channel: a loopback TCP listener to which Claude Code's hook script (started by
// Claude Code in the program's own claude sessions) sends one line per hook event. Each line
// becomes an `agent-status` event for the web interface.
//
// One exchange per connection: the client sends one line of JSON and a line feed, the
// server answers "{}\n" and closes. Only lines carrying this run's token are passed on; the
// token reaches claude sessions through their environment and nowhere else, so other local
// processes cannot set a pane's status.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
  std::string event;   // Claude Code's hook event name
  bool operator==(const HookPayload&) const = default;
};

// What one line of a connection amounts to.
struct HookLine {
  enum class Kind { Accepted, BadJson, WrongToken };
  Kind kind = Kind::BadJson;
  HookPayload payload;  // Accepted
  std::string error;    // BadJson: the reader's or the check's text
  std::string shown;    // BadJson: the line for the log, without the token's value
};

// Reads one trimmed line. `token` is this run's token: an object whose `token` member is
// not exactly it is refused before its other members are looked at. The four members are
// required strings; other members are ignored; a repeated member makes the line bad.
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
  // A line longer than this is a read error; our script's lines are a few hundred bytes.
  size_t max_line = 64 * 1024;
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
using HookNoted = std::function<void(const HookPayload&)>;

// Binds, starts the accept loop on `io` and gives the port. Logs the listening address.
Expected<uint16_t> start_hook_server(boost::asio::io_context& io, std::shared_ptr<base::AppHandle> app,
                                     std::string token, const HookServerConfig& config = {}, HookNoted noted = {});

// The set-up step: a fresh 128-bit token, the server on state.io, then the token and the
// port published in `state`. The start and end of each turn an agent reports are noted in its
// session's activity record, where send_to_pane looks for the end of the turn it asked for. A failure is logged and leaves hook_port at 0, so claude
// sessions start without the hook variables; it never stops the program.
void start_hook_channel(base::AppState& state, std::shared_ptr<base::AppHandle> app,
                        const HookServerConfig& config = {});

}  // namespace tasven::hooks
