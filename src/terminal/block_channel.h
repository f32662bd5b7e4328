#pragma once
// The channel from a session's output reader to its emitter: blocks of bytes in read
// order, bounded in bytes so that a slow consumer slows the child down (the reader stops
// reading and the terminal's buffer fills) instead of growing memory.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace tasven::terminal {

class BlockChannel {
 public:
  explicit BlockChannel(size_t max_bytes = kDefaultMaxBytes) : max_bytes_(max_bytes) {}

  // Blocks while the channel is full. False (and the block dropped) when the receiver is
  // gone.
  bool send(std::string block);
  // Like send, but never waits: Full (the block left with the caller) while it does not fit.
  enum class Offer { Queued, Full, Gone };
  Offer try_send(std::string& block);
  // The sender is done; the receiver sees the end after the blocks still queued.
  void close();

  enum class Received { Block, TimedOut, Closed, Discarded };
  // Waits for the next block until `deadline` (forever without one). After a discard the
  // next call answers Discarded once, so the receiver can drop what it holds as well.
  Received receive(std::string& block, std::optional<std::chrono::steady_clock::time_point> deadline);
  // For a receiver that gathers output and sends it on at its own pace: waits until
  // `wake_bytes` (at least 1) are queued, the end, a discard or `deadline`, then appends
  // queued blocks to `into`, in order, until it took `take_bytes` or more or none are left.
  // Block when it took any. Senders do not wake the receiver for less than `wake_bytes`.
  Received receive_into(std::string& into, std::optional<std::chrono::steady_clock::time_point> deadline,
                        size_t wake_bytes, size_t take_bytes);
  void drop_receiver();
  // Drops the queued blocks (the output an interrupt discards); later blocks flow as before.
  void discard_queued();
  // Counts the discards so far; a receiver that saw fewer holds output from before one.
  uint64_t discards() const;

  static constexpr size_t kDefaultMaxBytes = 4u << 20;

 private:
  bool fits(size_t size) const;
  bool wants_wake() const;
  void push(std::string&& block);
  // Waits as receive and receive_into do; false when `deadline` passed with nothing to say.
  bool wait_readable(std::unique_lock<std::mutex>& lock,
                     std::optional<std::chrono::steady_clock::time_point> deadline, size_t wake_bytes);

  const size_t max_bytes_;
  mutable std::mutex m_;
  std::condition_variable readable_, writable_;
  std::deque<std::string> blocks_;
  size_t bytes_ = 0;
  // What the waiting receiver wants before it is woken.
  size_t wake_bytes_ = 1;
  bool closed_ = false;
  bool receiver_gone_ = false;
  uint64_t discards_ = 0;
  uint64_t discards_seen_ = 0;
};

}  // namespace tasven::terminal
