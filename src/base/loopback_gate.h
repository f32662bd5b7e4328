#pragma once
// Who may hold a connection to one of the program's loopback servers (the MCP servers and
// the hook channel). Any local process can reach 127.0.0.1 and learn the ports from
// /proc/net/tcp; only processes of the user the program runs as are served, and only so
// many connections at once, so that nobody can take all of the program's descriptors.
#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace tasven::base {

inline constexpr size_t kMaxLoopbackConnections = 256;

class LoopbackGate {
 public:
  explicit LoopbackGate(size_t max_connections = kMaxLoopbackConnections)
      : max_(max_connections), open_(std::make_shared<std::atomic<size_t>>(0)) {}

  // Held by a served connection for its whole life; frees its place when it goes.
  class Slot {
   public:
    explicit Slot(std::shared_ptr<std::atomic<size_t>> open) : open_(std::move(open)) {}
    Slot(Slot&&) = default;
    Slot& operator=(Slot&&) = default;
    ~Slot() {
      if (open_) open_->fetch_sub(1);
    }

   private:
    std::shared_ptr<std::atomic<size_t>> open_;
  };

  enum class Refusal { OtherUser, Full };

  // A place for the freshly accepted TCP connection `fd`, or why there is none: the peer
  // socket is not of this process's user (or could not be looked up), or every place is
  // taken. Call it before reading anything; the caller closes a refused socket unread.
  // Call from one thread at a time (the server's accept loop).
  std::optional<Slot> admit(int fd, Refusal* why = nullptr);

  size_t open_connections() const { return open_->load(); }

 private:
  const size_t max_;
  std::shared_ptr<std::atomic<size_t>> open_;
};

}  // namespace tasven::base
