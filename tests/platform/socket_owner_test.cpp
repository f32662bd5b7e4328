// Who owns the far end of a loopback TCP connection, asked of the kernel both ways: the
// loopback servers decide with it whether a connection is served at all.
#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "support/other_user.h"
#include "platform/unique_fd.h"

namespace tasven::platform {
namespace {

using platform::UniqueFd;

struct Source {
  const char* name;
  Expected<uid_t> (*ask)(int fd);
};
const Source kSources[] = {
    {"netlink", &tcp_peer_owner_from_netlink},
    {"/proc", &tcp_peer_owner_from_proc},
    {"either", &tcp_peer_owner},
};

// A listener on the loopback address of `family`, and the connections made to it.
class Loopback {
 public:
  explicit Loopback(int family) : family_(family), listener_(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_storage addr = any_port();
    EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << errno;
    EXPECT_EQ(::listen(listener_.get(), 16), 0);
    socklen_t len = sizeof addr_;
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr_), &len);
  }

  // A client socket connected to the listener (made here, so owned by our user).
  int connect() const {
    int fd = ::socket(family_, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr_), sizeof addr_), 0) << errno;
    return fd;
  }
  int accept() const { return ::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC); }
  uint16_t port() const { return ntohs(reinterpret_cast<const sockaddr_in&>(addr_).sin_port); }

 private:
  sockaddr_storage any_port() const {
    sockaddr_storage s{};
    if (family_ == AF_INET) {
      auto& a = reinterpret_cast<sockaddr_in&>(s);
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
      auto& a = reinterpret_cast<sockaddr_in6&>(s);
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
    }
    return s;
  }

  int family_;
  UniqueFd listener_;
  sockaddr_storage addr_{};
};

// Every way of asking finds `uid`.
void expect_owner(int served, uid_t uid) {
  for (const auto& source : kSources) {
    SCOPED_TRACE(source.name);
    auto owner = source.ask(served);
    ASSERT_TRUE(owner) << owner.error();
    EXPECT_EQ(*owner, uid);
  }
}

TEST(SocketOwner, FindsOurOwnClientOverIPv4AndIPv6) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family == AF_INET ? "IPv4" : "IPv6");
    Loopback server(family);
    UniqueFd client(server.connect());
    UniqueFd served(server.accept());
    ASSERT_GE(served.get(), 0);
    expect_owner(served.get(), ::geteuid());
  }
}

TEST(SocketOwner, AClientThatClosedItsSocketOwnsNothing) {
  // Fault: once the client closes its socket, the kernel reports it as owned by user 0;
  // for a program running as root that would let any user's request, sent just before a
  // close, pass as root's.
  Loopback server(AF_INET);
  UniqueFd client(server.connect());
  UniqueFd served(server.accept());
  ASSERT_EQ(::send(client.get(), "x", 1, 0), 1);
  client.close();
  for (const auto& source : kSources) {
    SCOPED_TRACE(source.name);
    auto owner = source.ask(served.get());
    EXPECT_FALSE(owner) << "owner " << *owner;
  }
  EXPECT_FALSE(tcp_peer_is_own_user(served.get()));
}

TEST(SocketOwner, ErrorsNameTheFailedCall) {
  UniqueFd unconnected(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  for (const auto& source : kSources) {
    SCOPED_TRACE(source.name);
    auto owner = source.ask(unconnected.get());
    ASSERT_FALSE(owner);
    EXPECT_EQ(owner.error().rfind("getpeername: ", 0), 0u) << owner.error();
  }
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  auto owner = tcp_peer_owner(a.get());
  ASSERT_FALSE(owner);
  EXPECT_NE(owner.error().find("not a TCP/IP socket"), std::string::npos) << owner.error();
}

TEST(SocketOwner, ReportsAnotherUsersClient) {
  std::string why;
  auto nobody = test::other_user(why);
  if (!nobody) GTEST_SKIP() << why;
  Loopback server(AF_INET);
  // The child holds its connection until the owner has been asked.
  test::HeldConnections held(nobody, server.port(), 1);
  ASSERT_EQ(held.opened(), 1);
  UniqueFd served(server.accept());
  ASSERT_GE(served.get(), 0);
  expect_owner(served.get(), nobody->uid);
  EXPECT_FALSE(tcp_peer_is_own_user(served.get()));
}

}  // namespace
}  // namespace tasven::platform
