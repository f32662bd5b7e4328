/*
 * Runs loopback client work in forked children, so that a change of user or descriptor limit stays
 * out of the test process. A child calls become() before any of that work and does none of it if
 * the call fails. probe_as gets its result from the child's exit status. HeldConnections and
 * LoopAs instead read one report from a pipe in their constructors, which block until the child
 * has sent it, and their destructors end and reap the child.
 */
#include "support/other_user.h"

#include "hooks/loopback_client.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tasven::test {

namespace {

// Child side: only system calls from here on (the parent has threads).
bool become(const std::optional<OtherUser>& user) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (!user) return true;
  // Groups and gid change before the uid, since a process that has given up root may no longer
  // change them. Setting the real, effective and saved ids together leaves no way back.
  return ::setgroups(0, nullptr) == 0 && ::setresgid(user->gid, user->gid, user->gid) == 0 &&
         ::setresuid(user->uid, user->uid, user->uid) == 0 && ::geteuid() == user->uid;
}

Probe probe_child(uint16_t port, const std::string& bytes) {
  int fd = connect_loopback_raw(port, 10);
  if (fd < 0) return Probe::ConnectFailed;
  // A refused connection may already be closed: a failed send is no failure of the probe.
  size_t sent = 0;
  // send() may take only part of the bytes, so the loop goes on from `sent`.
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  char buf[256];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n > 0) return Probe::Answered;
    // A server that closes with our bytes still unread causes a reset instead of an end of file,
    // so both count as closed. errno has a meaning only when n is negative.
    if (n == 0 || errno == ECONNRESET) return Probe::ClosedUnanswered;
    if (errno == EINTR) continue;
    return Probe::TimedOut;
  }
}

}  // namespace

std::optional<OtherUser> other_user(std::string& why) {
  if (::geteuid() != 0) {
    why = "needs root to run a client as another user";
    return std::nullopt;
  }
  const passwd* pw = ::getpwnam("nobody");
  const group* gr = ::getgrnam("nogroup");
  if (!pw || !gr) {
    why = "no nobody user or nogroup group";
    return std::nullopt;
  }
  return OtherUser{pw->pw_uid, gr->gr_gid};
}

const char* probe_name(Probe p) {
  switch (p) {
    case Probe::ClosedUnanswered: return "closed unanswered";
    case Probe::Answered: return "answered";
    case Probe::ConnectFailed: return "connect failed";
    case Probe::TimedOut: return "timed out";
    case Probe::ChildFailed: return "child failed";
  }
  return "?";
}

Probe probe_as(const std::optional<OtherUser>& user, uint16_t port, const std::string& bytes) {
  pid_t pid = ::fork();
  if (pid < 0) return Probe::ChildFailed;
  if (pid == 0) {
    if (!become(user)) ::_exit(100);
    ::_exit(static_cast<int>(probe_child(port, bytes)));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // Exit codes 0 to 3 are the outcomes up to TimedOut. The 100 of a failed become(), or death by a
  // signal, gives ChildFailed, so the order of the enum matters here.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > static_cast<int>(Probe::TimedOut)) return Probe::ChildFailed;
  return static_cast<Probe>(WEXITSTATUS(status));
}

HeldConnections::HeldConnections(const std::optional<OtherUser>& user, uint16_t port, int count) {
  int report[2], release[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return;
  if (::pipe2(release, O_CLOEXEC) != 0) {
    ::close(report[0]);
    ::close(report[1]);
    return;
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(report[0]);
    ::close(release[1]);
    // Stays -1 if become() fails, which the parent can tell from 0, no connection made.
    int opened = -1;
    if (become(user)) {
      opened = 0;
      for (int i = 0; i < count; ++i)
        if (connect_loopback_raw(port, 10) >= 0) ++opened;
    }
    (void)::write(report[1], &opened, sizeof opened);
    char c;
    // No byte is ever sent: the read returns 0 once the write end is closed. The child had to
    // close its own copy first, or it would wait for itself.
    while (::read(release[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(report[1]);
  ::close(release[0]);
  release_fd_ = release[1];
  if (pid_ > 0) {
    int opened = -1;
    if (::read(report[0], &opened, sizeof opened) == sizeof opened) opened_ = opened;
  }
  ::close(report[0]);
}

HeldConnections::~HeldConnections() {
  // Must come before waitpid, because the child exits only when this end closes.
  if (release_fd_ >= 0) ::close(release_fd_);
  if (pid_ > 0) {
    int status;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

LoopAs::LoopAs(const OtherUser& user, std::function<void()> step, std::chrono::microseconds pause) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return;
  // nanosleep needs the nanoseconds below one second: 1500000 microseconds become 1 s and
  // 500000000 ns.
  const timespec gap{static_cast<time_t>(pause.count() / 1000000), static_cast<long>(pause.count() % 1000000) * 1000};
  pid_ = ::fork();
  if (pid_ == 0) {
    ::close(report[0]);
    const char ok = become(user) ? 1 : 0;
    (void)::write(report[1], &ok, 1);
    ::close(report[1]);
    if (!ok) ::_exit(100);
    for (;;) {
      step();
      ::nanosleep(&gap, nullptr);
    }
  }
  ::close(report[1]);
  char ok = 0;
  if (pid_ > 0 && ::read(report[0], &ok, 1) == 1) running_ = ok == 1;
  ::close(report[0]);
}

LoopAs::~LoopAs() {
  // pid_ is -1 when the pipe or fork failed, and kill(-1) would signal every process we may
  // signal.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace tasven::test
