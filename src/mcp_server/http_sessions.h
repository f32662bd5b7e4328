#pragma once
// The MCP sessions of one server: who may use which session id, and what is in flight on
// each, so that a DELETE or a notifications/cancelled can end it from any connection.
#include <memory>
#include <mutex>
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
};

class McpSession {
 public:
  McpSession(std::string id, RequestHandler handler) : id_(std::move(id)), handler_(std::move(handler)) {}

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

 private:
  const std::string id_;
  const RequestHandler handler_;
  std::mutex mutex_;
  bool ended_ = false;
  std::unordered_map<std::string, std::shared_ptr<Cancellable>> calls_;
  std::vector<std::shared_ptr<Cancellable>> streams_;
};

class SessionStore {
 public:
  explicit SessionStore(HandlerFactory factory) : factory_(std::move(factory)) {}

  // A new session with a fresh unguessable id and a handler from the factory; none when
  // the factory fails or no random bytes can be had.
  std::shared_ptr<McpSession> create();
  std::shared_ptr<McpSession> find(std::string_view id) const;
  // Takes the session out of the store (the caller ends it).
  std::shared_ptr<McpSession> remove(std::string_view id);

 private:
  const HandlerFactory factory_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<McpSession>> sessions_;
};

// 128 bits from the kernel's CSPRNG as 32 lower-case hex digits; empty when the kernel
// gives none (never a weaker fallback: the id is the only thing that guards a session).
std::string new_session_id();

}  // namespace tasven::mcp::http
