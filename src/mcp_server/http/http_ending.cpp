/*
 * Keeps a flag, a list of weakly held session stores and a count of answers being written, all
 * under one mutex. begin() sets the flag once and then fails the calls held in the sessions of
 * each store that still lives. Writing objects raise and lower the count, and wait_written()
 * sleeps until it is zero or the deadline passes.
 */
#include "mcp_server/http/http_ending.h"

#include <algorithm>

#include "mcp_server/http/http_sessions.h"

namespace tasven::mcp::http {

RpcError ending_error() { return RpcError{-32000, "Tasven CLI is shutting down; the call was not finished"}; }

void ServerEnding::add_server(std::weak_ptr<SessionStore> sessions) {
  std::lock_guard lock(mutex_);
  std::erase_if(servers_, [](const auto& s) { return s.expired(); });
  servers_.push_back(std::move(sessions));
}

void ServerEnding::begin() {
  std::vector<std::weak_ptr<SessionStore>> servers;
  {
    std::lock_guard lock(mutex_);
    if (begun_) return;
    begun_ = true;
    // Copied so that the mutex is free before calls are ended: code run by end_with() that made a
    // Writing or asked begun() would otherwise lock it twice.
    servers = servers_;
  }
  // A call registered before the flag was set is in its session by now; one registered after
  // sees the flag as it starts (CallSlot::start).
  const RpcError error = ending_error();
  for (const auto& weak : servers)
    if (auto sessions = weak.lock())
      for (const auto& session : sessions->all()) session->end_calls_with(error);
}

bool ServerEnding::begun() const {
  std::lock_guard lock(mutex_);
  return begun_;
}

bool ServerEnding::wait_written(Clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  return idle_.wait_until(lock, deadline, [this] { return writing_ == 0; });
}

ServerEnding::Writing::Writing(std::shared_ptr<ServerEnding> ending) : ending_(std::move(ending)) {
  std::lock_guard lock(ending_->mutex_);
  ++ending_->writing_;
}

ServerEnding::Writing::~Writing() {
  std::lock_guard lock(ending_->mutex_);
  // Only the drop to zero can satisfy wait_written(), so other decrements wake nobody.
  if (--ending_->writing_ == 0) ending_->idle_.notify_all();
}

}  // namespace tasven::mcp::http
