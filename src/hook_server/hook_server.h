#pragma once
// The hook channel: a loopback TCP listener to which the forwarder script (run by the hooks of
// the agents of the program's own sessions: Claude Code, Codex and Gemini CLI) sends one line
// per report. Each line of a pane's own agent becomes an `agent-status` event for the web
// interface, and what it says of the session and its turns is noted in the session's activity
// record.
//
// One exchange per connection: the client sends one line of JSON and a line feed, the
// server answers "{}\n" and closes. A line counts only with the secret of the session it
// names: each reporting session has a secret of its own, which reaches its agent through its
// environment (a Gemini CLI pane's through its extension's hooks) and nowhere else, so the
// agents of other panes cannot set a pane's status or answer for it. Any process of the user
// can read an environment, though: a line counts, besides, only when the kernel says the
// process that sent it belongs to the pane's own agent (see report_sender.h).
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
#include <boost/asio/thread_pool.hpp>

#include "base/app_state.h"
#include "base/shell_api.h"
#include "util/expected.h"

namespace tasven::terminal {
struct AgentActivity;
}

namespace tasven::hooks {

// One message of the line protocol and the payload of the event it becomes.
struct HookPayload {
  std::string tab_id;  // the session id the agent runs in
  std::string tool;    // possibly empty
  std::string status;  // passed on as sent ("working", "wait_input" or "idle" from our script)
  std::string event;   // the agent's event name ("SessionStart", "PreToolUse", "AfterAgent", ...)
  bool operator==(const HookPayload&) const = default;
};

// What a line carries besides the event, for the activity record: the request the agent took
// and its answer, when the agent's report held them, and the ids of its session and turn and
// the source of a session's start. Passed on to the activity record, never to the event or
// the log.
struct ReportDetails {
  std::optional<std::string> prompt;
  std::optional<std::string> answer;
  std::optional<std::string> session;
  std::optional<std::string> source;
  std::optional<std::string> turn;
};

// What one line of a connection amounts to.
struct HookLine {
  enum class Kind { Accepted, BadJson, WrongToken };
  Kind kind = Kind::BadJson;
  HookPayload payload;    // Accepted
  ReportDetails details;  // Accepted
  std::string error;      // BadJson: the reader's or the check's text
  std::string shown;      // BadJson: the line for the log, without secrets or the turn's texts
};

// The secret of the session `tab_id` names; none (or empty) when it has none, or there is no
// such session.
using SessionSecret = std::function<std::optional<std::string>(std::string_view tab_id)>;

// Whether the process at the far end of the connection `fd` may report for the session
// `tab_id` names; the failure says why not, for the log. It reads the descriptors of every
// process of a pane, which takes long in a pane running a large build: it runs on the server's
// pool for blocking work, never on an io thread.
using SenderCheck = std::function<Status(std::string_view tab_id, int fd)>;

// Whether a report with the right secret would change nothing (see report_changes_nothing),
// so that its sender need not be looked up. Runs on an io thread: a look at the pane's record,
// nothing slower.
using ReportChangesNothing = std::function<bool(const HookPayload&, const ReportDetails&)>;

// Reads one trimmed line. An object whose `token` member is not exactly the secret of the
// session its `tab_id` names is refused before its other members are looked at. The four
// members are required strings; `prompt`, `answer`, `session`, `source` and `turn`, when
// present, are strings too; other members are ignored; a repeated member makes the line bad.
HookLine read_hook_line(std::string_view line, const SessionSecret& secret_of);

// The log entry for a line (without the component prefix): client text with its control
// characters escaped and cut to a bounded length, never a secret.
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

// What the server does with each accepted line (on the io thread): whether it counts for its
// pane (a report of the pane's own agent). Only a line that counts becomes an event.
using HookNoted = std::function<bool(const HookPayload&, ReportDetails)>;

// Binds, starts the accept loop on `io` and gives the port. Logs the listening address.
// Accepted lines are counted in the log, not logged one by one. A line with the right secret
// goes on only when `sender_may_report`, run on `checks`, lets its sender report for the
// session, or when `changes_nothing` says the line would change nothing (without it, every
// line's sender is looked up).
Expected<uint16_t> start_hook_server(boost::asio::io_context& io, boost::asio::thread_pool& checks,
                                     std::shared_ptr<base::AppHandle> app, SessionSecret secret_of,
                                     SenderCheck sender_may_report, const HookServerConfig& config = {},
                                     HookNoted noted = {}, ReportChangesNothing changes_nothing = {});

// Whether noting a report of the pane whose record is `activity` would say nothing new of the
// pane's status: a report of a tool step (PreToolUse, PostToolUse, a notification: no session
// start, no turn) of the session the record already calls its own (or of none, before any named
// one), carrying the status the pane has. An agent running a build reports every step of it;
// none of them makes a call's answer or the pane's status, and none is worth a look at every
// process of the pane. Such a report is still noted: a step under way keeps its turn counted at
// work (terminal::last_step_sign).
bool report_changes_nothing(const terminal::AgentActivity& activity, const HookPayload& payload,
                            const ReportDetails& details);

// The set-up step: the server on state.io (its sender checks on state.blocking), then its port
// published in `state`. A line's secret is that of the session it names
// (TerminalSession::hook_secret), and its sender a process of that session's agent
// (check_report_sender with TerminalSession::program), unless the line changes nothing
// (report_changes_nothing on the session's record). What an agent reports of its session and
// turns is noted in its session's activity record (its requests and answers with them), where
// its status follows them at once and send_to_pane looks for the end of the turn it asked for.
// A failure is logged and leaves hook_port at 0, so the agents start without the hook
// variables; it never stops the program.
void start_hook_channel(base::AppState& state, std::shared_ptr<base::AppHandle> app,
                        const HookServerConfig& config = {});

}  // namespace tasven::hooks
