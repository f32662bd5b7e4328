/*
 * Implements the counted close channel and the bounded output history, whose sizes are matched to
 * entries by their running number.
 */
#include "terminal/session.h"

#include <algorithm>

namespace tasven::terminal {

CloseChannel::Sender::Sender(std::shared_ptr<CloseChannel> channel) : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->m_);
  ++channel_->senders_;
}

// Delegates so that the copy is counted too; its destructor lowers the count again.
CloseChannel::Sender::Sender(const Sender& other) : Sender(other.channel_) {}

CloseChannel::Sender::~Sender() {
  if (!channel_) return;  // moved from
  std::lock_guard lock(channel_->m_);
  if (--channel_->senders_ == 0) channel_->cv_.notify_all();
}

bool CloseChannel::Sender::send() const {
  std::lock_guard lock(channel_->m_);
  if (channel_->receiver_gone_) return false;
  ++channel_->messages_;
  channel_->cv_.notify_all();
  return true;
}

void CloseChannel::receive() {
  std::unique_lock lock(m_);
  // The predicate also covers a message sent before the wait began.
  cv_.wait(lock, [&] { return messages_ > 0 || senders_ == 0; });
  if (messages_ > 0) --messages_;
}

void CloseChannel::drop_receiver() {
  std::lock_guard lock(m_);
  receiver_gone_ = true;
}

void OutputBuffer::append(std::string text) {
  bytes += text.size();
  ++appended;
  entries.push_back(std::move(text));
  // The newest entry stays even when it alone exceeds kMaxBytes.
  while (entries.size() > kMaxEntries || (bytes > kMaxBytes && entries.size() > 1)) {
    bytes -= entries.front().size();
    entries.pop_front();
  }
}

void OutputBuffer::resize(uint16_t cols, uint16_t rows) {
  if (!sizes.empty() && sizes.back().cols == cols && sizes.back().rows == rows) return;
  // Without output in between, only the last size ever drew anything.
  if (!sizes.empty() && sizes.back().from == appended)
    sizes.back() = Size{appended, cols, rows};
  else
    sizes.push_back(Size{appended, cols, rows});
  // With 2500 appended and 2000 kept, the oldest kept entry is number 500. Of sizes starting at 0,
  // 300, 500 and 700, the first past it is 700, so the one before, 500, is kept and 0 and 300 go.
  const size_t first_kept = appended - entries.size();
  auto still_drew = std::find_if(sizes.begin() + 1, sizes.end(), [&](const Size& s) { return s.from > first_kept; });
  sizes.erase(sizes.begin(), still_drew - 1);
}

}  // namespace tasven::terminal
