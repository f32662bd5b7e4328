// The port probe behind `check_network_port`, against listeners on the loopback address:
// one that accepts, a port that refuses, and one whose accept queue is full (the connection
// neither completes nor fails, so only the time limit ends the probe).
#include "core/port_probe.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "support/dispatch_harness.h"

namespace tasven::core {
namespace {

using nlohmann::json;
using base::Answer;

// A TCP socket bound to a free loopback port; it listens only when asked to.
class LoopbackSocket {
 public:
  explicit LoopbackSocket(int family = AF_INET) : family_(family) {
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET) {
      auto* a = reinterpret_cast<sockaddr_in*>(&ss);
      a->sin_family = AF_INET;
      a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *a;
    } else {
      auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
      a->sin6_family = AF_INET6;
      a->sin6_addr = in6addr_loopback;
      len = sizeof *a;
    }
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  }
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  uint16_t port() const { return port_; }
  bool listen(int backlog) { return ::listen(fd_, backlog) == 0; }
  std::string host() const { return family_ == AF_INET ? "127.0.0.1" : "[::1]"; }

 private:
  int family_;
  int fd_ = -1;
  uint16_t port_ = 0;
};

TEST(PortProbe, AnswersTrueOnlyWhereAConnectionCompletes) {
  LoopbackSocket open, refusing;
  ASSERT_TRUE(open.ok() && refusing.ok());
  ASSERT_TRUE(open.listen(16));
  // Bound but not listening: the port is ours, so nobody else can open it meanwhile, and a
  // connection to it is refused.
  EXPECT_TRUE(probe_tcp_port("127.0.0.1", open.port()));
  EXPECT_FALSE(probe_tcp_port("127.0.0.1", refusing.port()));
  EXPECT_FALSE(probe_tcp_port("127.0.0.1", 0));
}

TEST(PortProbe, ReachesIpv6LoopbackInBracketsOrBare) {
  LoopbackSocket open(AF_INET6);
  if (!open.ok()) GTEST_SKIP() << "no IPv6 loopback address on this machine";
  ASSERT_TRUE(open.listen(16));
  EXPECT_TRUE(probe_tcp_port("[::1]", open.port()));
  EXPECT_TRUE(probe_tcp_port("::1", open.port()));
}

TEST(PortProbe, AFullAcceptQueueAnswersFalseAtTheTimeLimit) {
  LoopbackSocket full;
  ASSERT_TRUE(full.ok());
  // A backlog of 0 holds one finished connection; while it is not accepted, the kernel
  // drops every further connection request instead of refusing it.
  ASSERT_TRUE(full.listen(0));
  std::vector<int> waiting;
  for (int i = 0; i < 3; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(full.port());
    (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    waiting.push_back(fd);
  }
  EXPECT_FALSE(probe_tcp_port("127.0.0.1", full.port()));
  for (int fd : waiting) ::close(fd);
}

TEST(PortProbe, TriesOnlyTheFirstAddress) {
  LoopbackSocket open, refusing;
  ASSERT_TRUE(open.ok() && refusing.ok());
  ASSERT_TRUE(open.listen(16));
  auto addresses_of = [](std::vector<uint16_t> ports) {
    return [ports](const std::string&, uint16_t) {
      std::vector<TcpAddress> out;
      for (uint16_t p : ports) {
        TcpAddress t;
        auto* a = reinterpret_cast<sockaddr_in*>(&t.addr);
        a->sin_family = AF_INET;
        a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a->sin_port = htons(p);
        t.len = sizeof *a;
        out.push_back(t);
      }
      return out;
    };
  };
  EXPECT_FALSE(probe_tcp_port("h", 1, addresses_of({refusing.port(), open.port()})));
  EXPECT_TRUE(probe_tcp_port("h", 1, addresses_of({open.port(), refusing.port()})));
  EXPECT_FALSE(probe_tcp_port("h", 1, addresses_of({})));  // a name that does not resolve
}

// Hosts that cannot name a machine are answered without asking the resolver, so none of
// these sends a DNS query.
TEST(PortProbe, HostsThatCannotResolveGiveNoAddress) {
  for (const char* host : {"", "127.0.0.1:80", "example.com:80", "[::1", "[127.0.0.1]", "[]", "::1::2",
                           "fe80::1%no-such-interface"}) {
    SCOPED_TRACE(host);
    EXPECT_TRUE(resolve_tcp(host, 22).empty());
  }
  EXPECT_TRUE(resolve_tcp(std::string("127.0.0.1\0evil", 14), 22).empty());
  auto v4 = resolve_tcp("127.0.0.1", 22);
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0].addr.ss_family, AF_INET);
  EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(&v4[0].addr)->sin_port), 22);
}

TEST(PortProbe, TheCommandRunsAsATaskAndAnswersABoolean) {
  test::DispatchHarness h;
  LoopbackSocket open, refusing;
  ASSERT_TRUE(open.ok() && refusing.ok());
  ASSERT_TRUE(open.listen(16));
  EXPECT_EQ(h.call("check_network_port", json{{"host", "127.0.0.1"}, {"port", open.port()}}), Answer::ok(true));
  EXPECT_EQ(h.call("check_network_port", json{{"host", "127.0.0.1"}, {"port", refusing.port()}}), Answer::ok(false));
  EXPECT_EQ(h.call("check_network_port", json{{"host", "localhost:1"}, {"port", open.port()}}), Answer::ok(false));
}

}  // namespace
}  // namespace tasven::core
