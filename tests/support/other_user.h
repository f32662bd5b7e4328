#pragma once
// Loopback clients in a child process, for what the program's loopback servers must refuse
// or survive: run as another local user (nobody), the way
// `setpriv --reuid=nobody --regid=nogroup --clear-groups` starts a program, or as our own.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tasven::test {

struct OtherUser {
  uid_t uid;
  gid_t gid;
};

// nobody and nogroup when this process may become them (it runs as root); otherwise none,
// and `why` says why (for GTEST_SKIP).
std::optional<OtherUser> other_user(std::string& why);

enum class Probe { ClosedUnanswered, Answered, ConnectFailed, TimedOut, ChildFailed };
const char* probe_name(Probe p);

// A child (as `user`, or as ourselves without one) connects to 127.0.0.1:port, sends
// `bytes` and reads until the server closes the connection or 10 s pass.
Probe probe_as(const std::optional<OtherUser>& user, uint16_t port, const std::string& bytes);

// A child (as `user`, or as ourselves) that opens `count` connections to 127.0.0.1:port,
// sends nothing and holds them until this object goes. Its soft descriptor limit is raised
// to the hard one first.
class HeldConnections {
 public:
  HeldConnections(const std::optional<OtherUser>& user, uint16_t port, int count);
  ~HeldConnections();
  HeldConnections(const HeldConnections&) = delete;
  HeldConnections& operator=(const HeldConnections&) = delete;
  // How many connects succeeded (-1: the child failed before reporting).
  int opened() const { return opened_; }

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
  int opened_ = -1;
};

// A child that runs `step` as `user` again and again, `pause` apart, until this object goes
// (it is then killed and reaped). `step` runs in a child forked from a process with threads:
// only system calls in it.
class LoopAs {
 public:
  LoopAs(const OtherUser& user, std::function<void()> step, std::chrono::microseconds pause);
  ~LoopAs();
  LoopAs(const LoopAs&) = delete;
  LoopAs& operator=(const LoopAs&) = delete;
  // Whether the child has become the user and runs its steps.
  bool running() const { return running_; }

 private:
  pid_t pid_ = -1;
  bool running_ = false;
};

}  // namespace tasven::test
