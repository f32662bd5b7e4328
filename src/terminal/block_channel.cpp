#include "terminal/block_channel.h"

#include <algorithm>

namespace tasven::terminal {

bool BlockChannel::send(std::string block) {
  std::unique_lock lock(m_);
  writable_.wait(lock, [&] { return receiver_gone_ || fits(block.size()); });
  if (receiver_gone_) return false;
  push(std::move(block));
  return true;
}

bool BlockChannel::wants_wake() const { return !blocks_.empty() && (wake_bytes_ <= 1 || bytes_ >= wake_bytes_); }

// One block always fits into an empty channel, whatever its size.
bool BlockChannel::fits(size_t size) const { return bytes_ == 0 || bytes_ + size <= max_bytes_; }

void BlockChannel::push(std::string&& block) {
  bytes_ += block.size();
  blocks_.push_back(std::move(block));
  // A receiver woken for less than it asked for would only go back to sleep: under a steady
  // stream that is a pair of context switches per read.
  if (wants_wake()) readable_.notify_one();
}

BlockChannel::Offer BlockChannel::try_send(std::string& block) {
  std::lock_guard lock(m_);
  if (receiver_gone_) return Offer::Gone;
  if (!fits(block.size())) return Offer::Full;
  push(std::move(block));
  return Offer::Queued;
}

void BlockChannel::close() {
  std::lock_guard lock(m_);
  closed_ = true;
  readable_.notify_all();
}

bool BlockChannel::wait_readable(std::unique_lock<std::mutex>& lock,
                                 std::optional<std::chrono::steady_clock::time_point> deadline, size_t wake_bytes) {
  // A full channel holds the sender back, so a receiver must not want more than fits.
  wake_bytes_ = std::max<size_t>(1, std::min(wake_bytes, max_bytes_));
  auto ready = [&] { return wants_wake() || closed_ || discards_seen_ != discards_; };
  bool woken = true;
  if (deadline) woken = readable_.wait_until(lock, *deadline, ready);
  else readable_.wait(lock, ready);
  wake_bytes_ = 1;
  return woken;
}

BlockChannel::Received BlockChannel::receive(std::string& block,
                                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(m_);
  if (!wait_readable(lock, deadline, 1)) return Received::TimedOut;
  if (discards_seen_ != discards_) {
    discards_seen_ = discards_;
    return Received::Discarded;
  }
  if (blocks_.empty()) return Received::Closed;
  block = std::move(blocks_.front());
  blocks_.pop_front();
  bytes_ -= block.size();
  writable_.notify_one();
  return Received::Block;
}

BlockChannel::Received BlockChannel::receive_into(std::string& into,
                                                  std::optional<std::chrono::steady_clock::time_point> deadline,
                                                  size_t wake_bytes, size_t take_bytes) {
  std::unique_lock lock(m_);
  wait_readable(lock, deadline, wake_bytes);
  if (discards_seen_ != discards_) {
    discards_seen_ = discards_;
    return Received::Discarded;
  }
  // At the deadline whatever is queued is taken, however little.
  if (blocks_.empty()) return closed_ ? Received::Closed : Received::TimedOut;
  size_t taken = 0;
  while (!blocks_.empty() && (taken == 0 || taken < take_bytes)) {
    const std::string& block = blocks_.front();
    into.append(block);
    taken += block.size();
    bytes_ -= block.size();
    blocks_.pop_front();
  }
  writable_.notify_one();
  return Received::Block;
}

void BlockChannel::drop_receiver() {
  std::lock_guard lock(m_);
  receiver_gone_ = true;
  blocks_.clear();
  bytes_ = 0;
  writable_.notify_all();
}

void BlockChannel::discard_queued() {
  std::lock_guard lock(m_);
  blocks_.clear();
  bytes_ = 0;
  ++discards_;
  readable_.notify_all();
  writable_.notify_all();
}

uint64_t BlockChannel::discards() const {
  std::lock_guard lock(m_);
  return discards_;
}

}  // namespace tasven::terminal
