#include "platform/socket_owner.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tasven::platform {

namespace {

// Both ends of a connection as the far socket sees them: `near` is the peer's own address
// (our remote one), `far` is ours. Addresses are raw network-order bytes.
struct Ends {
  int family = AF_INET;
  uint8_t near_addr[16] = {};
  uint8_t far_addr[16] = {};
  uint16_t near_port = 0;  // network order
  uint16_t far_port = 0;   // network order
};

Failure call_failed(const char* call) { return fail(std::string(call) + ": " + last_os_error()); }

// An IPv6 socket may carry an IPv4 connection (::ffff:a.b.c.d); the peer is then an IPv4
// socket and is found among those.
bool v4_mapped(const sockaddr_in6& a) { return IN6_IS_ADDR_V4MAPPED(&a.sin6_addr); }

Expected<Ends> ends_of(int fd) {
  sockaddr_storage local{}, remote{};
  socklen_t local_len = sizeof local, remote_len = sizeof remote;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) return call_failed("getsockname");
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&remote), &remote_len) != 0) return call_failed("getpeername");
  if (local.ss_family != remote.ss_family) return fail("getpeername: address families differ");
  Ends e;
  if (local.ss_family == AF_INET) {
    const auto& l = reinterpret_cast<const sockaddr_in&>(local);
    const auto& r = reinterpret_cast<const sockaddr_in&>(remote);
    std::memcpy(e.near_addr, &r.sin_addr, 4);
    std::memcpy(e.far_addr, &l.sin_addr, 4);
    e.near_port = r.sin_port;
    e.far_port = l.sin_port;
    return e;
  }
  if (local.ss_family == AF_INET6) {
    const auto& l = reinterpret_cast<const sockaddr_in6&>(local);
    const auto& r = reinterpret_cast<const sockaddr_in6&>(remote);
    if (v4_mapped(l) && v4_mapped(r)) {
      std::memcpy(e.near_addr, r.sin6_addr.s6_addr + 12, 4);
      std::memcpy(e.far_addr, l.sin6_addr.s6_addr + 12, 4);
    } else {
      e.family = AF_INET6;
      std::memcpy(e.near_addr, &r.sin6_addr, 16);
      std::memcpy(e.far_addr, &l.sin6_addr, 16);
    }
    e.near_port = r.sin6_port;
    e.far_port = l.sin6_port;
    return e;
  }
  return fail("getsockname: not a TCP/IP socket");
}

size_t addr_size(int family) { return family == AF_INET ? 4 : 16; }

// The states in which a socket still stands for a process's connection. A listener that
// took the port after the client left, a time-wait remnant or a half-open request is no
// client at all.
bool connected_state(int state) {
  switch (state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_CLOSING:
    case TCP_LAST_ACK:
      return true;
    default:
      return false;
  }
}

// A socket that no process holds any more has no inode; the kernel then reports user 0,
// which must not pass for root.
Expected<TcpPeer> peer_if_live(int state, unsigned long inode, uid_t uid) {
  if (!connected_state(state)) return fail("the peer socket is not connected (state " + std::to_string(state) + ")");
  if (inode == 0) return fail("the peer socket is closed");
  return TcpPeer{uid, inode};
}

Expected<uid_t> owner_of(Expected<TcpPeer> peer) {
  if (!peer) return fail(peer.error());
  return peer->uid;
}

// What a netlink answer says about asking /proc as well.
enum class Netlink {
  Final,     // the kernel answered about the socket, or the connection itself is unusable
  NotFound,  // no such socket: the client reset it, or the kernel lacks TCP diagnostics
  Failed,    // netlink could not be used
};

// Set once netlink has found a socket: from then on a missing socket is really missing.
std::atomic<bool> netlink_finds_sockets{false};

Expected<TcpPeer> ask_netlink(int fd, Netlink& verdict) {
  verdict = Netlink::Final;
  auto ends = ends_of(fd);
  if (!ends) return fail(ends.error());

  verdict = Netlink::Failed;
  platform::UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.get() < 0) return call_failed("socket(NETLINK_SOCK_DIAG)");

  struct {
    nlmsghdr header;
    inet_diag_req_v2 req;
  } msg{};
  msg.header.nlmsg_len = sizeof msg;
  msg.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // No dump: the kernel looks the one socket up by its four-tuple, as seen from that socket.
  msg.header.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = static_cast<uint8_t>(ends->family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_sport = ends->near_port;
  msg.req.id.idiag_dport = ends->far_port;
  std::memcpy(msg.req.id.idiag_src, ends->near_addr, addr_size(ends->family));
  std::memcpy(msg.req.id.idiag_dst, ends->far_addr, addr_size(ends->family));
  msg.req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(nl.get(), &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return call_failed("sendto(NETLINK_SOCK_DIAG)");

  alignas(nlmsghdr) char buf[8192];
  ssize_t got;
  do {
    got = ::recv(nl.get(), buf, sizeof buf, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return call_failed("recv(NETLINK_SOCK_DIAG)");

  const size_t n = static_cast<size_t>(got);
  for (size_t at = 0, len = 0; at + sizeof(nlmsghdr) <= n; at += NLMSG_ALIGN(len)) {
    auto* h = reinterpret_cast<nlmsghdr*>(buf + at);
    len = h->nlmsg_len;
    if (len < sizeof(nlmsghdr) || len > n - at) break;
    if (h->nlmsg_type == NLMSG_ERROR) {
      const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
      if (err->error == -ENOENT) {
        verdict = Netlink::NotFound;
        return fail("sock_diag: no such socket");
      }
      return fail("sock_diag: " + os_error_text(-err->error));
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) continue;
    const auto* d = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
    if (d->id.idiag_sport != ends->near_port || d->id.idiag_dport != ends->far_port ||
        std::memcmp(d->id.idiag_src, ends->near_addr, addr_size(ends->family)) != 0 ||
        std::memcmp(d->id.idiag_dst, ends->far_addr, addr_size(ends->family)) != 0)
      continue;
    verdict = Netlink::Final;
    netlink_finds_sockets = true;
    return peer_if_live(d->idiag_state, d->idiag_inode, d->idiag_uid);
  }
  return fail("sock_diag: no answer for the socket");
}

}  // namespace

Expected<TcpPeer> tcp_peer_from_netlink(int fd) {
  Netlink verdict;
  return ask_netlink(fd, verdict);
}

Expected<uid_t> tcp_peer_owner_from_netlink(int fd) { return owner_of(tcp_peer_from_netlink(fd)); }

Expected<TcpPeer> tcp_peer_from_proc(int fd) {
  auto ends = ends_of(fd);
  if (!ends) return fail(ends.error());
  const char* path = ends->family == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6";
  // The kernel prints each address as 32-bit words of its in-memory bytes in hexadecimal,
  // and ports in host order.
  auto hex_addr = [&](const uint8_t* addr) {
    std::string out;
    char word[9];
    for (size_t i = 0; i < addr_size(ends->family); i += 4) {
      uint32_t w;
      std::memcpy(&w, addr + i, 4);
      std::snprintf(word, sizeof word, "%08X", w);
      out += word;
    }
    return out;
  };
  char port[6];
  std::snprintf(port, sizeof port, "%04X", ntohs(ends->near_port));
  const std::string near = hex_addr(ends->near_addr) + ":" + port;
  std::snprintf(port, sizeof port, "%04X", ntohs(ends->far_port));
  const std::string far = hex_addr(ends->far_addr) + ":" + port;

  FILE* file = std::fopen(path, "re");
  if (!file) return fail(std::string("open ") + path + ": " + last_os_error());
  char* line = nullptr;
  size_t cap = 0;
  Expected<TcpPeer> found = fail(std::string(path) + ": no such socket");
  while (::getline(&line, &cap, file) > 0) {
    // "sl local rem st tx:rx tr:when retrnsmt uid timeout inode ..."
    char local[64], remote[64];
    unsigned state = 0, uid = 0;
    unsigned long inode = 0;
    if (std::sscanf(line, " %*s %63s %63s %x %*s %*s %*s %u %*s %lu", local, remote, &state, &uid, &inode) != 5)
      continue;
    if (near == local && far == remote) {
      found = peer_if_live(static_cast<int>(state), inode, static_cast<uid_t>(uid));
      break;
    }
  }
  std::free(line);
  std::fclose(file);
  return found;
}

Expected<uid_t> tcp_peer_owner_from_proc(int fd) { return owner_of(tcp_peer_from_proc(fd)); }

Expected<TcpPeer> tcp_peer(int fd) {
  Netlink verdict;
  auto owner = ask_netlink(fd, verdict);
  // Netlink may be filtered out (a sandbox) or its TCP module missing; the table in /proc
  // says the same, more slowly: a scan of every socket on the machine, 2 to 30 ms where
  // netlink takes 20 us. A client that resets its connections at once must not make every
  // one of them cost a scan, so a missing socket is final once netlink has found others.
  if (verdict == Netlink::Final || (verdict == Netlink::NotFound && netlink_finds_sockets)) return owner;
  auto fallback = tcp_peer_from_proc(fd);
  if (fallback) return fallback;
  return fail(owner.error() + "; " + fallback.error());
}

Expected<uid_t> tcp_peer_owner(int fd) { return owner_of(tcp_peer(fd)); }

int accept_waiting_connection(int listen_fd) {
  int fd;
  do {
    fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd >= 0 ? fd : -errno;
}

bool tcp_peer_is_own_user(int fd) {
  auto owner = tcp_peer_owner(fd);
  return owner && *owner == ::geteuid();
}

}  // namespace tasven::platform
