#include "hook_server/hook_server.h"

#include <fcntl.h>

#include <array>
#include <cctype>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/os_error.h"
#include "base/args.h"
#include "base/loopback_gate.h"
#include "hook_server/report_sender.h"
#include "terminal/activity_monitor.h"
#include "terminal/child_env.h"
#include "terminal/session.h"
#include "util/run_on.h"
#include "util/strict_json.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

namespace tasven::hooks {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::string_view kLog = "[hook-server] ";
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
constexpr int kBacklog = 128;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
// Log lines quote client text; a flood of one client must not become a flood of the log.
constexpr size_t kLoggedTextMax = 1024;

std::string error_text(const boost::system::error_code& ec) {
  if (ec.category() == boost::system::system_category()) return platform::os_error_text(ec.value());
  return ec.message();
}

// Claude Code sessions inherit descriptors only through our own spawn, which closes them,
// but nothing else started from this process should hold a connection open either.
void close_on_exec(int fd) {
  int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    size_t n = util::space_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  return util::trim_end(text);
}

// Client text made safe for a one-line log entry: control characters escaped (a carriage
// return or escape sequence could otherwise rewrite what a terminal shows of the log) and
// the length bounded. `text` is valid UTF-8; the cut never splits a character.
std::string loggable(std::string_view text) {
  bool cut = false;
  if (text.size() > kLoggedTextMax) {
    size_t end = kLoggedTextMax;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text = text.substr(0, end);
    cut = true;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) {
      out += "\\u00";
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    } else {
      out.push_back(ch);
    }
  }
  if (cut) out += "\u2026";
  return out;
}

// Refused input is logged in a bounded amount: one client sending bad lines in a loop wrote
// megabytes of log a second.
class RefusalLog {
 public:
  RefusalLog(size_t per_window, std::chrono::milliseconds window) : per_window_(per_window), window_(window) {}

  void write(const std::string& text) {
    size_t dropped = 0;
    {
      std::lock_guard lock(mutex_);
      auto now = std::chrono::steady_clock::now();
      if (now - window_start_ >= window_) {
        window_start_ = now;
        in_window_ = 0;
      }
      if (in_window_ >= per_window_) {
        ++dropped_;
        return;
      }
      ++in_window_;
      std::swap(dropped, dropped_);
    }
    if (dropped > 0)
      platform::log_line(kLog, std::to_string(dropped) + " more lines about refused input were not logged");
    platform::log_line(kLog, text);
  }

 private:
  const size_t per_window_;
  const std::chrono::milliseconds window_;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point window_start_{};
  size_t in_window_ = 0;
  size_t dropped_ = 0;
};

struct Shared {
  Shared(asio::thread_pool& checks, std::shared_ptr<base::AppHandle> app, SessionSecret secret_of,
         SenderCheck sender_may_report, const HookServerConfig& config, HookNoted noted,
         ReportChangesNothing changes_nothing)
      : checks(checks),
        app(std::move(app)),
        secret_of(std::move(secret_of)),
        sender_may_report(std::move(sender_may_report)),
        config(config),
        noted(std::move(noted)),
        changes_nothing(std::move(changes_nothing)) {}
  asio::thread_pool& checks;
  std::shared_ptr<base::AppHandle> app;
  SessionSecret secret_of;
  SenderCheck sender_may_report;
  HookServerConfig config;
  HookNoted noted;
  ReportChangesNothing changes_nothing;
  mutable RefusalLog refusals{config.refusals_logged, config.refusal_log_window};
  // Accepted reports come by the thousand: they are counted, with a line now and then.
  mutable platform::LogTally accepted;
};

asio::awaitable<void> handle_line(const Shared& shared, std::string_view line, int fd) {
  HookLine h = read_hook_line(line, shared.secret_of);
  if (h.kind != HookLine::Kind::Accepted) {
    shared.refusals.write(hook_log_text(h));
    co_return;
  }
  if (!shared.changes_nothing || !shared.changes_nothing(h.payload, h.details)) {
    // The sender still holds its end: it waits for the answer, which comes after this. The
    // look at the pane's processes takes long in a pane with many: off the io thread, which
    // serves every other connection meanwhile.
    auto check = [&shared, &h, fd] { return shared.sender_may_report(h.payload.tab_id, fd); };
    Status sender = co_await util::run_on(shared.checks, std::move(check));
    if (!sender) {
      shared.refusals.write("refused a report for " + loggable(h.payload.tab_id) + ": " + loggable(sender.error()));
      co_return;
    }
  }
  const bool counts = !shared.noted || shared.noted(h.payload, std::move(h.details));
  if (!counts) {
    if (auto n = shared.accepted.count("other"))
      platform::log_line(kLog, "reports of another session than the pane's own, set aside: " + std::to_string(n) +
                                   " (the latest: " + hook_log_text(h) + ")");
    co_return;
  }
  if (auto n = shared.accepted.count("own"))
    platform::log_line(kLog, "accepted reports: " + std::to_string(n) + " (the latest: " + hook_log_text(h) + ")");
  try {
    shared.app->emit("agent-status", hook_event_json(h.payload));
  } catch (const std::exception&) {
    // A failed emission is ignored.
  }
}

enum class Stage { Reading, Answered };

// Reads the first line, handles it, answers. Every failure ends the exchange; the caller
// closes the connection.
asio::awaitable<void> exchange(tcp::socket& socket, const Shared& shared, Stage& stage) {
  const size_t max_line = shared.config.max_line;
  std::string line;
  std::array<char, 8192> chunk;
  for (;;) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), tuple_awaitable);
    std::string_view got(chunk.data(), n);
    size_t nl = got.find('\n');
    line.append(got.substr(0, nl));
    if (line.size() > max_line) {
      shared.refusals.write("read error: line longer than " + std::to_string(max_line) + " bytes");
      co_return;
    }
    if (nl != std::string_view::npos || ec == asio::error::eof) break;
    if (ec == asio::error::operation_aborted) co_return;  // the connection's time is up
    if (ec) {
      shared.refusals.write("read error: " + error_text(ec));
      co_return;
    }
  }
  if (!util::is_valid_utf8(line)) {
    shared.refusals.write("read error: stream did not contain valid UTF-8");
    co_return;
  }
  std::string_view text = trim(line);
  if (text.empty()) co_return;
  co_await handle_line(shared, text, socket.native_handle());

  stage = Stage::Answered;
  // A line read in time is answered even when the look at its sender outlasted the
  // connection's cap: the cap is for clients that send nothing, and the line was handled.
  co_await asio::this_coro::reset_cancellation_state();
  static constexpr std::string_view kAnswer = "{}\n";
  // A failed write is ignored: the client has gone, and the connection closes either way.
  co_await asio::async_write(socket, asio::buffer(kAnswer), tuple_awaitable);
}

asio::awaitable<void> handle_hook_connection(tcp::socket socket, std::shared_ptr<const Shared> shared,
                                             base::LoopbackGate::Slot) {
  Stage stage = Stage::Reading;
  asio::steady_timer cap(socket.get_executor(), shared->config.connection_cap);
  // Named before awaiting: g++ 12 mishandles temporaries inside a co_await expression.
  auto either = exchange(socket, *shared, stage) || cap.async_wait(tuple_awaitable);
  auto outcome = co_await std::move(either);
  if (outcome.index() == 1 && stage == Stage::Reading) {
    shared->refusals.write("read error: no line within " + std::to_string(shared->config.connection_cap.count()) +
                           " ms");
  }
  boost::system::error_code ignored;
  socket.close(ignored);
}

asio::awaitable<void> hook_server_accept_loop(tcp::acceptor acceptor, std::shared_ptr<const Shared> shared) {
  base::LoopbackGate gate(shared->config.max_connections);
  for (;;) {
    asio::any_io_executor strand = asio::make_strand(acceptor.get_executor());
    auto [ec, socket] = co_await acceptor.async_accept(strand, tuple_awaitable);
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor) co_return;
    if (ec) {
      // Out of descriptors for a moment, for example: try again shortly rather than spin
      // or stop serving for good.
      platform::log_line(kLog, "accept error: " + error_text(ec));
      asio::steady_timer pause(acceptor.get_executor(), kAcceptRetry);
      co_await pause.async_wait(tuple_awaitable);
      continue;
    }
    close_on_exec(socket.native_handle());
    // Another user's process, or one connection too many: closed before a byte is read,
    // and not logged (that would be a flood of its own).
    auto slot = gate.admit(socket.native_handle());
    if (!slot) {
      boost::system::error_code ignored;
      socket.close(ignored);
      continue;
    }
    asio::co_spawn(strand, handle_hook_connection(std::move(socket), shared, std::move(*slot)), asio::detached);
  }
}

}  // namespace

bool equal_in_constant_time(std::string_view given, std::string_view expected) {
  // Every byte of `expected` is looked at whatever `given` holds; only the length of
  // `given`, which its sender knows anyway, changes the work done.
  unsigned char diff = given.size() == expected.size() ? 0 : 1;
  for (size_t i = 0; i < expected.size(); ++i) {
    unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
    diff |= static_cast<unsigned char>(g ^ static_cast<unsigned char>(expected[i]));
  }
  return diff == 0;
}

std::string hook_log_text(const HookLine& h) {
  switch (h.kind) {
    case HookLine::Kind::Accepted:
      return loggable(h.payload.tool) + " " + loggable(h.payload.event) + " \u2192 " + loggable(h.payload.status);
    case HookLine::Kind::BadJson:
      return "bad JSON (" + loggable(h.error) + "): " + loggable(h.shown);
    case HookLine::Kind::WrongToken:
      break;
  }
  return "refused a line without the secret of the session it names";
}

namespace {

HookLine read_line(std::string_view line, const SessionSecret& secret_of) {
  HookLine out;
  auto doc = util::parse_json_strict(line);
  if (!doc) {
    out.error = doc.error();
    out.shown = std::string(line);
    return out;
  }
  if (!doc->is_object()) {
    out.error = "invalid type: " + base::describe_json_value(*doc) + ", expected a hook payload object";
    out.shown = std::string(line);
    return out;
  }
  auto given = doc->find("token");
  auto tab = doc->find("tab_id");
  std::optional<std::string> secret;
  if (given != doc->end() && given->is_string() && tab != doc->end() && tab->is_string() && secret_of)
    secret = secret_of(tab->get_ref<const std::string&>());
  if (!secret || secret->empty() || !equal_in_constant_time(given->get_ref<const std::string&>(), *secret)) {
    out.kind = HookLine::Kind::WrongToken;
    return out;
  }
  doc->erase(given);
  // A request or an answer is the user's text and the agent's: not for the log.
  const std::pair<const char*, std::optional<std::string>*> details[] = {{"prompt", &out.details.prompt},
                                                                         {"answer", &out.details.answer},
                                                                         {"session", &out.details.session},
                                                                         {"source", &out.details.source},
                                                                         {"turn", &out.details.turn}};
  std::string text_error;
  for (const auto& [name, slot] : details) {
    auto it = doc->find(name);
    if (it == doc->end()) continue;
    if (it->is_string())
      *slot = it->get<std::string>();
    else if (text_error.empty())
      text_error = "invalid type: " + base::describe_json_value(*it) + ", expected a string for `" + name + "`";
    doc->erase(it);
  }
  out.shown = doc->dump(-1, ' ', false, json::error_handler_t::replace);

  HookPayload p;
  const std::pair<const char*, std::string*> fields[] = {
      {"tab_id", &p.tab_id}, {"tool", &p.tool}, {"status", &p.status}, {"event", &p.event}};
  for (const auto& [name, slot] : fields) {
    auto it = doc->find(name);
    if (it == doc->end()) {
      out.error = std::string("missing field `") + name + "`";
      return out;
    }
    if (!it->is_string()) {
      out.error = "invalid type: " + base::describe_json_value(*it) + ", expected a string for `" + name + "`";
      return out;
    }
    *slot = it->get<std::string>();
  }
  if (!text_error.empty()) {
    out.error = std::move(text_error);
    out.details = {};
    return out;
  }
  out.kind = HookLine::Kind::Accepted;
  out.payload = std::move(p);
  out.shown.clear();
  return out;
}

// Client text for the log with every run of 32 or more hex digits replaced: a line that is
// refused for its shape may still carry a session's secret, and the log is no place for it.
std::string without_secrets(std::string_view text) {
  constexpr size_t kSecretDigits = 2 * terminal::kHookSecretBytes;
  std::string out;
  size_t from = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = at;
    while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
    if (end - at >= kSecretDigits) {
      out.append(text.substr(from, at - from));
      out += "<secret>";
      from = end;
    }
    at = end == at ? at + 1 : end;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace

HookLine read_hook_line(std::string_view line, const SessionSecret& secret_of) {
  HookLine out = read_line(line, secret_of);
  if (out.kind == HookLine::Kind::BadJson) {
    out.shown = without_secrets(out.shown);
    out.error = without_secrets(out.error);
  }
  return out;
}

std::string hook_event_json(const HookPayload& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["tab_id"] = p.tab_id;
  j["tool"] = p.tool;
  j["status"] = p.status;
  j["event"] = p.event;
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

Expected<uint16_t> start_hook_server(asio::io_context& io, asio::thread_pool& checks,
                                     std::shared_ptr<base::AppHandle> app, SessionSecret secret_of,
                                     SenderCheck sender_may_report, const HookServerConfig& config,
                                     HookNoted noted, ReportChangesNothing changes_nothing) {
  // Without secrets every local process could set any pane's status.
  if (!secret_of) return fail("no session secrets");
  if (!sender_may_report) return fail("no check of the senders");
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  acceptor.open(config.listen_on.protocol(), ec);
  if (!ec) {
    close_on_exec(acceptor.native_handle());
    acceptor.bind(config.listen_on, ec);
  }
  if (!ec) acceptor.listen(kBacklog, ec);
  tcp::endpoint local;
  if (!ec) local = acceptor.local_endpoint(ec);
  if (ec) {
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return fail(error_text(ec));
  }
  platform::log_line(kLog, "listening on " + local.address().to_string() + ":" + std::to_string(local.port()));
  auto shared = std::make_shared<const Shared>(checks, std::move(app), std::move(secret_of),
                                               std::move(sender_may_report), config, std::move(noted),
                                               std::move(changes_nothing));
  asio::co_spawn(io, hook_server_accept_loop(std::move(acceptor), std::move(shared)), asio::detached);
  return local.port();
}

namespace {

terminal::AgentReport agent_report(const HookPayload& p, ReportDetails d) {
  terminal::AgentReport r;
  r.kind = terminal::report_kind(p.event);
  r.session = std::move(d.session).value_or("");
  r.source = std::move(d.source).value_or("");
  r.turn = std::move(d.turn).value_or("");
  r.request = std::move(d.prompt).value_or("");
  r.answer = std::move(d.answer);
  return r;
}

}  // namespace

bool report_changes_nothing(const terminal::AgentActivity& a, const HookPayload& p, const ReportDetails& details) {
  // As note_agent_report reads it: a report of the record's own session (or of none while the
  // record names none) is taken, and only a session's start or a turn changes the status; a step
  // or a notification is only a sign that the agent is at work. A session the record does not
  // know yet would become its own.
  using Kind = terminal::AgentReport::Kind;
  const Kind kind = terminal::report_kind(p.event);
  return (kind == Kind::StepBegan || kind == Kind::StepEnded || kind == Kind::Other) &&
         details.session.value_or("") == a.own_session && p.status == a.status;
}

void start_hook_channel(base::AppState& state, std::shared_ptr<base::AppHandle> app,
                        const HookServerConfig& config) {
  if (!state.io || !state.blocking) {
    platform::log_line(kLog, "start failed: no async runtime");
    return;
  }
  auto session_of = [map = state.session_map](std::string_view tab_id) -> std::shared_ptr<terminal::TerminalSession> {
    auto sessions = map->lock();
    if (!sessions) return nullptr;
    auto it = (*sessions)->find(std::string(tab_id));
    return it == (*sessions)->end() ? nullptr : it->second;
  };
  auto secret_of = [session_of](std::string_view tab_id) -> std::optional<std::string> {
    auto session = session_of(tab_id);
    if (!session) return std::nullopt;
    return session->hook_secret;
  };
  auto sender_may_report = [session_of](std::string_view tab_id, int fd) -> Status {
    auto session = session_of(tab_id);
    if (!session || !session->program) return fail("the session runs no program of this machine");
    return check_report_sender(fd, *session->program);
  };
  auto changes_nothing = [session_of](const HookPayload& p, const ReportDetails& details) {
    auto session = session_of(p.tab_id);
    if (!session || !session->activity) return false;
    auto a = session->activity->lock();
    return a && report_changes_nothing(**a, p, details);
  };
  auto note = [map = state.session_map, app](const HookPayload& p, ReportDetails details) {
    return terminal::note_agent_report(map, *app, p.tab_id, agent_report(p, std::move(details)),
                                       terminal::Clock::now());
  };
  auto port = start_hook_server(*state.io, *state.blocking, std::move(app), std::move(secret_of),
                                std::move(sender_may_report), config, std::move(note), std::move(changes_nothing));
  if (!port) {
    platform::log_line(kLog, "start failed: " + port.error());
    return;
  }
  state.hook_port.store(*port);
}

}  // namespace tasven::hooks
