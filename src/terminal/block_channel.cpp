#include "terminal/block_channel.h"

namespace tasven::terminal {

bool BlockChannel::send(std::string block) {
  std::unique_lock lock(m_);
  writable_.wait(lock, [&] { return receiver_gone_ || fits(block.size()); });
  if (receiver_gone_) return false;
  push(std::move(block));
  return true;
}

// One block always fits into an empty channel, whatever its size.
bool BlockChannel::fits(size_t size) const { return bytes_ == 0 || bytes_ + size <= max_bytes_; }

void BlockChannel::push(std::string&& block) {
  bytes_ += block.size();
  blocks_.push_back(std::move(block));
  readable_.notify_one();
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

BlockChannel::Received BlockChannel::receive(std::string& block,
                                             std::optional<std::chrono::steady_clock::time_point> deadline) {
  std::unique_lock lock(m_);
  auto ready = [&] { return !blocks_.empty() || closed_ || discards_seen_ != discards_; };
  if (deadline) {
    if (!readable_.wait_until(lock, *deadline, ready)) return Received::TimedOut;
  } else {
    readable_.wait(lock, ready);
  }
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
