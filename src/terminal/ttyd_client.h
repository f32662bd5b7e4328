#pragma once
// A client of a ttyd server: one WebSocket connection that carries one remote terminal.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "terminal/block_channel.h"
#include "terminal/session.h"
#include "terminal/ttyd_protocol.h"
#include "util/expected.h"

namespace tasven::terminal {

struct TtydTarget {
  std::string host;
  uint16_t port = ttyd::kDefaultPort;
  std::string username;
  // Empty: the server is asked without a credential. Otherwise it goes to the server, and
  // only there, as ttyd's credential (HTTP Basic authorization on the upgrade and the token
  // of the opening message).
  std::string password;
};

// "host:port", an IPv6 address in brackets.
std::string ttyd_address(const std::string& host, uint16_t port);

class TtydConnection : public RemoteTerminal {
 public:
  enum class End {
    Running,
    Closed,  // the server closed the connection normally: its program ended with status 0
    Lost,    // any other end from the far side or the network
    HungUp,  // this side closed it
  };

  // Starts the connection's own thread. The server's output goes to `channel` in order;
  // while the channel is full the server is asked to pause and the output waits. The channel
  // is closed when the connection ends, after end() has its answer.
  virtual bool run(std::shared_ptr<BlockChannel> channel) = 0;
  virtual End end() const = 0;

  // While the channel is full, how often the held output is offered again.
  static constexpr std::chrono::milliseconds kRetry{10};
  // After a hang-up, how long the server has to answer the closing handshake before the
  // socket is simply closed: whatever the server does, a killed tab frees its connection.
  static constexpr std::chrono::milliseconds kHangUpLimit{250};
  // After the server's closing frame or a fault of the protocol (a masked frame, reserved
  // bits, junk), how long the server has to close the TCP connection, which is its part;
  // then the socket is closed here and the connection is lost.
  static constexpr std::chrono::milliseconds kTeardownLimit{1000};
  // The largest message taken from the server; a frame announcing a larger one is a fault.
  static constexpr size_t kMaxMessage = 16u << 20;
};

// How a host name becomes addresses (as text): the system's resolver, or in tests one that
// stands in for a slow name server. A failure gives the resolver's error text.
using HostLookup = std::function<Expected<std::vector<std::string>>(const std::string& host, uint16_t port)>;
Expected<std::vector<std::string>> system_host_lookup(const std::string& host, uint16_t port);

// Connects, completes the WebSocket upgrade as a ttyd client and sends the opening message
// with the window size. A failure is one sentence for the user: the host cannot be found, the
// address cannot be reached, it is not a ttyd server, or it refused the credential. `timeout`
// bounds looking the host up (with `lookup`; empty: system_host_lookup), connecting and the
// upgrade together, and then, once running, the wait for the server's first message: ttyd
// sends its window title at once, so a server silent that long is no ttyd server and the
// connection is lost.
Expected<std::shared_ptr<TtydConnection>> connect_ttyd(const TtydTarget& target, uint16_t cols, uint16_t rows,
                                                       std::chrono::milliseconds timeout, HostLookup lookup = {});

}  // namespace tasven::terminal
