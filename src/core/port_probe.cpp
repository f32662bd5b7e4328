/*
 * Resolves a host to socket addresses and tests whether one of them takes a TCP connection.
 * probe_tcp_port passes the first address of its resolver, by default resolve_tcp, to
 * connect_within, which connects without blocking and waits with poll. The timeout covers that
 * wait only, not the name lookup before it.
 */
#include "core/port_probe.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/file_io.h"
#include "platform/unique_fd.h"

namespace tasven::core {

std::vector<TcpAddress> resolve_tcp(const std::string& host, uint16_t port) {
  // getaddrinfo reads a C string, so a NUL would have it look up a shortened name.
  if (host.empty() || has_nul(host)) return {};
  std::string name = host;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  if (name.front() == '[') {
    // "[]" has two characters and no address inside; "[::1]" passes and becomes "::1".
    if (name.size() < 3 || name.back() != ']') return {};
    name = name.substr(1, name.size() - 2);
    hints.ai_family = AF_INET6;
    hints.ai_flags |= AI_NUMERICHOST;
  } else if (name.find(':') != std::string::npos) {
    // Only an IPv6 literal (a zone such as "%lo" included) may hold a colon.
    hints.ai_family = AF_INET6;
    // With this flag getaddrinfo only parses the text, so "host:80" fails here without a query.
    hints.ai_flags |= AI_NUMERICHOST;
  }
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(name.c_str(), service.c_str(), &hints, &found) != 0) return {};
  std::vector<TcpAddress> out;
  for (addrinfo* a = found; a; a = a->ai_next) {
    if (!a->ai_addr || a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    TcpAddress t;
    std::memcpy(&t.addr, a->ai_addr, a->ai_addrlen);
    t.len = a->ai_addrlen;
    out.push_back(t);
  }
  ::freeaddrinfo(found);
  return out;
}

bool connect_within(const TcpAddress& address, std::chrono::milliseconds timeout) {
  platform::UniqueFd s(::socket(address.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (s.get() < 0) return false;
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&address.addr), address.len) == 0) return true;
  if (errno != EINPROGRESS) return false;

  using Clock = std::chrono::steady_clock;
  // A fixed deadline: a wait resumed after a signal gets only the time still left.
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{s.get(), POLLOUT, 0};
    int n = ::poll(&p, 1, static_cast<int>(left.count()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;  // time-out or a failed wait
    break;
  }
  // poll also wakes for a refused connection, so only SO_ERROR tells success (0) from failure.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) return false;
  return err == 0;
}

bool probe_tcp_port(const std::string& host, uint16_t port, const Resolver& resolve,
                    std::chrono::milliseconds timeout) {
  std::vector<TcpAddress> addresses = resolve(host, port);
  if (addresses.empty()) return false;
  return connect_within(addresses.front(), timeout);
}

}  // namespace tasven::core
