// Who sent a loopback connection, as the kernel says: the far socket's inode, the processes
// holding it, and their line of descent. The hook server decides with these whether a report
// comes from a pane's own agent.
#include "platform/socket_holders.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "hooks/loopback_client.h"
#include "platform/process.h"
#include "platform/socket_owner.h"
#include "platform/unique_fd.h"
#include "support/waiting_child.h"

namespace tasven::platform {
namespace {

// The processes of this process's tree holding the far end of the connection `served`.
std::vector<int64_t> holders_of(int served) {
  auto peer = tcp_peer(served);
  EXPECT_TRUE(peer) << peer.error();
  if (!peer) return {};
  EXPECT_EQ(peer->uid, ::geteuid());
  return processes_holding_socket(peer->inode, process_tree(::getpid(), 4096));
}

TEST(SocketHolders, TheSenderIsTheProcessThatHoldsTheFarEnd) {
  test::LoopbackListener listener;
  // Our own client.
  UniqueFd own(test::connect_loopback_raw(listener.port(), 10));
  UniqueFd served_own(listener.accept());
  ASSERT_GE(served_own.get(), 0);
  EXPECT_EQ(holders_of(served_own.get()), std::vector<int64_t>{::getpid()});

  // A child's client: the child alone holds it, and descends from this process.
  const uint16_t port = listener.port();
  test::WaitingChild child([port] { return test::connect_loopback_raw(port, 10) >= 0; });
  ASSERT_GT(child.pid, 0);
  UniqueFd served_child(listener.accept());
  ASSERT_GE(served_child.get(), 0);
  EXPECT_EQ(holders_of(served_child.get()), std::vector<int64_t>{child.pid});
  const auto tree = process_tree(::getpid(), 4096);
  ASSERT_FALSE(tree.empty());
  EXPECT_EQ(tree.front(), ::getpid());
  EXPECT_NE(std::find(tree.begin(), tree.end(), child.pid), tree.end());
  EXPECT_EQ(process_tree(::getpid(), 1), std::vector<int64_t>{::getpid()});
  // Outside the processes searched, no holder.
  auto peer = tcp_peer(served_child.get());
  ASSERT_TRUE(peer);
  EXPECT_TRUE(processes_holding_socket(peer->inode, {::getpid()}).empty());
  auto line = process_ancestry(child.pid, 64);
  ASSERT_GE(line.size(), 2u);
  EXPECT_EQ(line[0].pid, child.pid);
  EXPECT_EQ(line[1], (ProcessLink{::getpid(), read_process_stat(::getpid())->comm,
                                  process_stamp(::getpid())->start_ticks}));
  EXPECT_EQ(line.back().pid, 1);
  EXPECT_EQ(process_ancestry(child.pid, 1).size(), 1u);
}

TEST(SocketHolders, AnInodeNoProcessHoldsHasNoHolder) {
  // The socket of a client that has closed: no descriptor names it any more.
  test::LoopbackListener listener;
  UniqueFd client(test::connect_loopback_raw(listener.port(), 10));
  UniqueFd served(listener.accept());
  auto peer = tcp_peer(served.get());
  ASSERT_TRUE(peer) << peer.error();
  client.close();
  EXPECT_TRUE(processes_holding_socket(peer->inode, process_tree(::getpid(), 4096)).empty());
  EXPECT_FALSE(tcp_peer(served.get()));
}

TEST(ProcessAncestry, NoProcessHasNoLineAndNoTree) {
  for (int64_t pid : {int64_t{0}, int64_t{-1}, int64_t{1} << 40}) {
    EXPECT_TRUE(process_ancestry(pid, 64).empty()) << pid;
    EXPECT_LE(process_tree(pid, 64).size(), 1u) << pid;
  }
  EXPECT_TRUE(process_ancestry(::getpid(), 0).empty());
}

}  // namespace
}  // namespace tasven::platform
