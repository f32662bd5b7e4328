/*
 * Stores sessions under random ids and tracks, in each session, the calls and streams to cancel
 * when it ends. A session with neither counts as idle since its last use; create() and find() drop
 * those idle too long, and create() gives up the longest idle one when the store is full. The
 * store's mutex is taken before a session's, never after it. Calls, streams and sessions are
 * cancelled or ended with both released, so that they can call back, as remove_call() needs.
 */
#include "mcp_server/http/http_sessions.h"

#include <sys/random.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace tasven::mcp::http {

McpSession::Added McpSession::add_call(const std::string& key, std::shared_ptr<Cancellable> call) {
  std::lock_guard lock(mutex_);
  if (ended_) return Added::Ended;
  // A key in use keeps its first call: try_emplace leaves that entry alone, and the newcomer is
  // reported as Duplicate.
  auto [it, inserted] = calls_.try_emplace(key, std::move(call));
  return inserted ? Added::Ok : Added::Duplicate;
}

void McpSession::remove_call(const std::string& key, const Cancellable* call) {
  std::lock_guard lock(mutex_);
  auto it = calls_.find(key);
  // The pointer is compared too: once cancel_call() has freed a key, a new call may take it, and
  // the late removal of the old call must not erase the new one.
  if (it != calls_.end() && it->second.get() == call) calls_.erase(it);
  last_used_ = std::max(last_used_, clock_());
}

void McpSession::cancel_call(const std::string& key) {
  std::shared_ptr<Cancellable> call;
  {
    std::lock_guard lock(mutex_);
    auto it = calls_.find(key);
    if (it == calls_.end()) return;
    // Taken out before it is cancelled, so a second cancel finds nothing and the key is free at
    // once.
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
  last_used_ = std::max(last_used_, clock_());
}

bool McpSession::ended() const {
  std::lock_guard lock(mutex_);
  return ended_;
}

void McpSession::touch() {
  auto now = clock_();
  std::lock_guard lock(mutex_);
  // The time was read before the lock, so another thread may have stored a later one; max keeps
  // the stamp from going back.
  last_used_ = std::max(last_used_, now);
}

std::optional<SessionClock::time_point> McpSession::idle_since() const {
  std::lock_guard lock(mutex_);
  // No value means in use: an open call or stream keeps the session from expiring or being pushed
  // out, however old its stamp is.
  if (!calls_.empty() || !streams_.empty()) return std::nullopt;
  return last_used_;
}

void McpSession::end() {
  std::unordered_map<std::string, std::shared_ptr<Cancellable>> calls;
  std::vector<std::shared_ptr<Cancellable>> streams;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the swaps: an add either comes earlier and is cancelled below, or
    // comes later and is refused. A second end() finds both lists empty.
    ended_ = true;
    calls.swap(calls_);
    streams.swap(streams_);
  }
  for (auto& [key, call] : calls) call->cancel();
  for (auto& stream : streams) stream->cancel();
}

void McpSession::end_calls_with(const RpcError& error) {
  std::vector<std::shared_ptr<Cancellable>> calls;
  {
    std::lock_guard lock(mutex_);
    calls.reserve(calls_.size());
    // Copied rather than swapped, since remove_call() erases from the map while the loop below
    // runs; the copies also keep the calls alive.
    for (const auto& [key, call] : calls_) calls.push_back(call);
  }
  // Each call takes itself out of the session as it ends.
  for (auto& call : calls) call->end_with(error);
}

bool SessionStore::expired(const McpSession& session, SessionClock::time_point now) const {
  auto since = session.idle_since();
  // The limit itself counts as expired: with an expiry of 60 s, a session idle since second 100
  // goes at second 160.
  return since && now - *since >= limits_.idle_expiry;
}

std::shared_ptr<McpSession> SessionStore::create(bool* full) {
  if (full) *full = false;
  std::string id = new_session_id();
  if (id.empty()) return nullptr;
  RequestHandler handler;
  try {
    // The factory runs before the store is locked, so a slow one does not hold up lookups.
    handler = factory_();
  } catch (...) {
    return nullptr;
  }
  if (!handler) return nullptr;
  const auto now = limits_.clock();
  auto session = std::make_shared<McpSession>(id, std::move(handler), limits_.clock);
  std::vector<std::shared_ptr<McpSession>> ended;
  {
    std::lock_guard lock(mutex_);
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      if (expired(*it->second, now)) {
        ended.push_back(std::move(it->second));
        it = sessions_.erase(it);
      } else {
        ++it;
      }
    }
    // Expired sessions are already gone here, so an unexpired one is given up only if the store is
    // still full.
    if (sessions_.size() >= limits_.max_sessions) {
      auto oldest = sessions_.end();
      SessionClock::time_point oldest_since;
      for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        auto since = it->second->idle_since();
        // Until a candidate is found, `oldest` is end() and oldest_since is not read. Of sessions
        // idle since 50 and 30 and one in use, the one idle since 30 is chosen.
        if (since && (oldest == sessions_.end() || *since < oldest_since)) {
          oldest = it;
          oldest_since = *since;
        }
      }
      if (oldest == sessions_.end()) {
        // No session is idle, so the new one is dropped rather than work in progress.
        if (full) *full = true;
        session.reset();
      } else {
        ended.push_back(std::move(oldest->second));
        sessions_.erase(oldest);
      }
    }
    if (session) sessions_.emplace(std::move(id), session);
  }
  for (auto& s : ended) s->end();
  return session;
}

std::shared_ptr<McpSession> SessionStore::find(std::string_view id) {
  const auto now = limits_.clock();
  std::shared_ptr<McpSession> gone;
  {
    std::lock_guard lock(mutex_);
    auto it = sessions_.find(std::string(id));
    if (it == sessions_.end()) return nullptr;
    if (!expired(*it->second, now)) {
      // Stamped while the store is locked, so create() cannot drop the session as expired between
      // lookup and stamp.
      it->second->touch();
      return it->second;
    }
    gone = std::move(it->second);
    sessions_.erase(it);
  }
  gone->end();
  return nullptr;
}

// Hands the session over without ending it, which is left to the caller. Expiry is not tested, so
// a session past its limit is still returned.
std::shared_ptr<McpSession> SessionStore::remove(std::string_view id) {
  std::lock_guard lock(mutex_);
  auto it = sessions_.find(std::string(id));
  if (it == sessions_.end()) return nullptr;
  auto session = std::move(it->second);
  sessions_.erase(it);
  return session;
}

size_t SessionStore::size() const {
  std::lock_guard lock(mutex_);
  return sessions_.size();
}

std::vector<std::shared_ptr<McpSession>> SessionStore::all() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<McpSession>> out;
  out.reserve(sessions_.size());
  // The copied pointers keep the sessions alive after the lock is released, even if the store
  // drops some.
  for (const auto& [id, session] : sessions_) out.push_back(session);
  return out;
}

std::string new_session_id() {
  uint8_t bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    // May fill only part of the buffer, hence the loop from `got`. A signal (EINTR) means another
    // try; other errors give an empty id, which makes create() return null.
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
    // High half first: 0xa7 becomes "a7", so 16 bytes give 32 characters.
    id += kHex[b >> 4];
    id += kHex[b & 0x0f];
  }
  return id;
}

}  // namespace tasven::mcp::http
