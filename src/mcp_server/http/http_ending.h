#pragma once
// The end of the program as its MCP servers see it. A client whose call is cut off without an
// answer waits out its own time limit (minutes, for an agent's MCP client) after the program is
// gone; so every call in flight, and every call that arrives from then on, is answered with an
// error that says the program is ending, and the program waits a short while for those answers
// to be written before it exits.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "mcp_server/mcp.h"

namespace tasven::mcp::http {

class SessionStore;

// The error every call gets once the program is ending (the wire's server-error code, which MCP
// clients read as a closed connection).
RpcError ending_error();

// How long the program waits for the ending's answers to be written: a client that does not read
// them must not hold up the end.
inline constexpr std::chrono::milliseconds kEndingWriteLimit{1000};

// Shared by every server of the program; each server adds its sessions when it starts.
class ServerEnding {
 public:
  using Clock = std::chrono::steady_clock;

  // The sessions of a server, held only while the server lives.
  void add_server(std::weak_ptr<SessionStore> sessions);

  // Answers every call in flight on every server with ending_error(); a call that starts later
  // is answered with it instead of running. Any thread, without waiting; only the first counts.
  void begin();
  bool begun() const;

  // Waits until no answer stream is left being written, or until `deadline`; true when none is.
  bool wait_written(Clock::time_point deadline);

  // An answer stream being written: from its head to its last chunk, or to its failure.
  class Writing {
   public:
    explicit Writing(std::shared_ptr<ServerEnding> ending);
    ~Writing();
    Writing(const Writing&) = delete;
    Writing& operator=(const Writing&) = delete;

   private:
    std::shared_ptr<ServerEnding> ending_;
  };

 private:
  mutable std::mutex mutex_;
  std::condition_variable idle_;
  bool begun_ = false;
  unsigned writing_ = 0;
  std::vector<std::weak_ptr<SessionStore>> servers_;
};

}  // namespace tasven::mcp::http
