#pragma once
// The MCP sessions of one server: who may use which session id, and what is in flight on
// each, so that a DELETE or a notifications/cancelled can end it from any connection.
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "mcp_server/mcp.h"

namespace tasven::mcp::http {

// Something that lives on one connection's strand and that other threads may end. cancel()
// may be called from any thread; implementations move to their own strand.
class Cancellable {
 public:
  virtual ~Cancellable() = default;
  virtual void cancel() = 0;
  // Ends it with `error` as its answer where it has one to give; a stream just ends.
  virtual void end_with(RpcError error) {
    (void)error;
    cancel();
  }
};

using SessionClock = std::chrono::steady_clock;

class McpSession {
 public:
  using Clock = std::function<SessionClock::time_point()>;
  McpSession(std::string id, RequestHandler handler, Clock clock)
      : id_(std::move(id)), handler_(std::move(handler)), clock_(std::move(clock)), last_used_(clock_()) {}

  const std::string& id() const { return id_; }
  const RequestHandler& handler() const { return handler_; }

  enum class Added { Ok, Ended, Duplicate };
  // A call under its JSON-RPC id (the id's JSON text, so 1 and "1" differ).
  Added add_call(const std::string& key, std::shared_ptr<Cancellable> call);
  // Forgets the call if `key` still names this very call.
  void remove_call(const std::string& key, const Cancellable* call);
  // notifications/cancelled: unknown or finished ids are ignored.
  void cancel_call(const std::string& key);

  // An open GET event stream; false once the session has ended.
  bool add_stream(std::shared_ptr<Cancellable> stream);
  void remove_stream(const Cancellable* stream);

  // The client ended the session: cancels every call and ends every GET stream. Later
  // registrations are refused.
  void end();
  // Ends every call in flight with `error` as its answer; the session lives on.
  void end_calls_with(const RpcError& error);
  bool ended() const;

  // A request named the session, or one of its calls or streams ended.
  void touch();
  // Neither a call in flight nor an open stream: since when, or none while busy.
  std::optional<SessionClock::time_point> idle_since() const;

 private:
  const std::string id_;
  const RequestHandler handler_;
  const Clock clock_;
  mutable std::mutex mutex_;
  bool ended_ = false;
  SessionClock::time_point last_used_;
  std::unordered_map<std::string, std::shared_ptr<Cancellable>> calls_;
  std::vector<std::shared_ptr<Cancellable>> streams_;
};

// Clients that never end their sessions (killed agents, or a client opening sessions in a
// loop) would otherwise fill the store for the life of the program.
struct SessionLimits {
  size_t max_sessions = 1000;
  // A session with no call in flight and no open stream ends after this long without a
  // request. Longer than any call may take (send_to_pane waits at most an hour), so an
  // agent that polls is never cut off between polls.
  SessionClock::duration idle_expiry = std::chrono::hours(1);
  McpSession::Clock clock = [] { return SessionClock::now(); };
};

class SessionStore {
 public:
  explicit SessionStore(HandlerFactory factory, SessionLimits limits = {})
      : factory_(std::move(factory)), limits_(std::move(limits)) {}

  // A new session with a fresh unguessable id and a handler from the factory. Ends expired
  // sessions first, and at the cap the one idle the longest. None when the factory fails,
  // no random bytes can be had, or (`full` set) every session at the cap is busy.
  std::shared_ptr<McpSession> create(bool* full = nullptr);
  // The session, touched; none when unknown or expired (an expired one is ended).
  std::shared_ptr<McpSession> find(std::string_view id);
  // Takes the session out of the store (the caller ends it).
  std::shared_ptr<McpSession> remove(std::string_view id);
  size_t size() const;
  // Every session now.
  std::vector<std::shared_ptr<McpSession>> all() const;

 private:
  bool expired(const McpSession& session, SessionClock::time_point now) const;

  const HandlerFactory factory_;
  const SessionLimits limits_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<McpSession>> sessions_;
};

// 128 bits from the kernel's CSPRNG as 32 lower-case hex digits; empty when the kernel
// gives none (never a weaker fallback: the id is the only thing that guards a session).
std::string new_session_id();

}  // namespace tasven::mcp::http
