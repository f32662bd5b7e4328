#include "terminal/session.h"

namespace tasven::terminal {

CloseChannel::Sender::Sender(std::shared_ptr<CloseChannel> channel) : channel_(std::move(channel)) {
  std::lock_guard lock(channel_->m_);
  ++channel_->senders_;
}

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
  while (entries.size() > kMaxEntries || (bytes > kMaxBytes && entries.size() > 1)) {
    bytes -= entries.front().size();
    entries.pop_front();
  }
}

}  // namespace tasven::terminal
