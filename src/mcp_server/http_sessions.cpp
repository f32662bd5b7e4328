#include "mcp_server/http_sessions.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdint>

namespace tasven::mcp::http {

McpSession::Added McpSession::add_call(const std::string& key, std::shared_ptr<Cancellable> call) {
  std::lock_guard lock(mutex_);
  if (ended_) return Added::Ended;
  auto [it, inserted] = calls_.try_emplace(key, std::move(call));
  return inserted ? Added::Ok : Added::Duplicate;
}

void McpSession::remove_call(const std::string& key, const Cancellable* call) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(key);
  if (it != calls_.end() && it->second.get() == call) calls_.erase(it);
}

void McpSession::cancel_call(const std::string& key) {
  std::shared_ptr<Cancellable> call;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(key);
    if (it == calls_.end()) return;
    call = std::move(it->second);
    calls_.erase(it);
  }
  call->cancel();
}

bool McpSession::add_stream(std::shared_ptr<Cancellable> stream) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  streams_.push_back(std::move(stream));
  return true;
}

void McpSession::remove_stream(const Cancellable* stream) {
  std::lock_guard lock(mutex_);
  std::erase_if(streams_, [stream](const auto& s) { return s.get() == stream; });
}

void McpSession::end() {
  std::unordered_map<std::string, std::shared_ptr<Cancellable>> calls;
  std::vector<std::shared_ptr<Cancellable>> streams;
  {
    std::lock_guard lock(mutex_);
    ended_ = true;
    calls.swap(calls_);
    streams.swap(streams_);
  }
  for (auto& [key, call] : calls) call->cancel();
  for (auto& stream : streams) stream->cancel();
}

std::shared_ptr<McpSession> SessionStore::create() {
  std::string id = new_session_id();
  if (id.empty()) return nullptr;
  RequestHandler handler;
  try {
    handler = factory_();
  } catch (...) {
    return nullptr;
  }
  if (!handler) return nullptr;
  auto session = std::make_shared<McpSession>(id, std::move(handler));
  std::lock_guard lock(mutex_);
  sessions_.emplace(std::move(id), session);
  return session;
}

std::shared_ptr<McpSession> SessionStore::find(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(std::string(id));
  return it == sessions_.end() ? nullptr : it->second;
}

std::shared_ptr<McpSession> SessionStore::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return nullptr;
  auto session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

std::string new_session_id() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return {};
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(2 * sizeof bytes);
  for (uint8_t b : bytes) {
    id += kHex[b >> 4];
    id += kHex[b & 0x0f];
  }
  return id;
}

}  // namespace tasven::mcp::http
