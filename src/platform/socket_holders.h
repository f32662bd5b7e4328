#pragma once
// Which processes hold a socket open: the kernel names a connection's far socket by its inode
// (see tcp_peer), and each process's descriptors name the sockets they are.
#include <cstdint>
#include <vector>

#include "util/expected.h"

namespace tasven::platform {

// The ids of the processes with a descriptor on the socket `inode`, in /proc's order: those
// whose descriptors this process may read (its own user's; every one, as root). A scan of
// every process's descriptors, as `ss -p` makes it. Fails only when /proc cannot be listed.
Expected<std::vector<int64_t>> processes_holding_socket(uint64_t inode);

}  // namespace tasven::platform
