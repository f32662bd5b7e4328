#pragma once
// Who is at the other end of a TCP connection on this machine: the loopback servers serve
// only processes of the user the program runs as.
#include <sys/types.h>

#include <cstdint>

#include "util/expected.h"

namespace tasven::platform {

// The user owning the socket at the far end of the connected TCP socket `fd`, when that
// socket lives on this machine and is still held open by a process. Asks the kernel's
// socket diagnostics over netlink, and reads /proc/net/tcp (tcp6) only when netlink cannot
// be used. Fails, with the failed call named, when neither answers, when no such socket
// exists (the client has closed it: a closed socket reports user 0 whoever made it) or
// when the peer is not a connected socket.
Expected<uid_t> tcp_peer_owner(int fd);

// The far socket of a connection as the kernel describes it: its owner and its inode, by
// which the processes holding it are found (see processes_holding_socket).
struct TcpPeer {
  uid_t uid = 0;
  uint64_t inode = 0;
};
// As tcp_peer_owner, with the socket's inode.
Expected<TcpPeer> tcp_peer(int fd);

// The two ways of asking, each on its own, for tests and the benchmark.
Expected<uid_t> tcp_peer_owner_from_netlink(int fd);
Expected<uid_t> tcp_peer_owner_from_proc(int fd);
Expected<TcpPeer> tcp_peer_from_netlink(int fd);
Expected<TcpPeer> tcp_peer_from_proc(int fd);

// Takes one waiting connection from the listening socket `listen_fd` without waiting (set
// the listener non-blocking), close-on-exec: its descriptor, or -errno (-EAGAIN when none
// is waiting).
int accept_waiting_connection(int listen_fd);

// Whether `fd`'s peer belongs to this process's effective user; a failed look-up is a no.
bool tcp_peer_is_own_user(int fd);

}  // namespace tasven::platform
