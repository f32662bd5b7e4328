#pragma once
// Which processes hold a socket open: the kernel names a connection's far socket by its inode
// (see tcp_peer), and each process's descriptors name the sockets they are.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tasven::platform {

// Which of the processes `among` have a descriptor on the socket `inode` (the ones whose
// descriptors this process may read: its own user's, every one as root), in their order: a
// look at each one's descriptors, as `ss -p` finds a socket's process.
std::vector<int64_t> processes_holding_socket(uint64_t inode, const std::vector<int64_t>& among);

// The process `root` and its descendants, parents before their children, at most `limit` of
// them: the children each thread of a process started (/proc/<pid>/task/<tid>/children). A
// process that has ended meanwhile has none.
std::vector<int64_t> process_tree(int64_t root, size_t limit);

}  // namespace tasven::platform
