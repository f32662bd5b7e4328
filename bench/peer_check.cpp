// What the loopback servers' peer check costs per accepted connection: the look-up of the
// peer socket's owner over netlink (the normal path) and through /proc/net/tcp (the
// fall-back), each with few and with 1,500 other connections open on the machine's
// loopback, against the connect and accept it is added to.
//   peer_check [connections]       default 2000 per figure
// Prints one line per figure: mean, p50 and p99 in microseconds.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/socket_owner.h"

namespace {

using Clock = std::chrono::steady_clock;
using tasven::Expected;

struct Listener {
  int fd = -1;
  sockaddr_in addr{};
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4096) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::perror("listener");
      std::exit(1);
    }
  }
  int connect() const {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      std::perror("connect");
      std::exit(1);
    }
    return c;
  }
  int accept() const { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

void report(const char* name, std::vector<double>& us) {
  std::sort(us.begin(), us.end());
  double sum = 0;
  for (double v : us) sum += v;
  std::printf("%-44s mean %7.1f us  p50 %7.1f us  p99 %7.1f us  (n=%zu)\n", name, sum / us.size(), us[us.size() / 2],
              us[us.size() * 99 / 100], us.size());
}

// Connects and accepts `n` times; times `check` on each accepted socket (nothing when null).
void measure(const char* name, const Listener& l, int n, Expected<uid_t> (*check)(int)) {
  std::vector<double> us;
  us.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto start = Clock::now();
    int c = l.connect();
    int s = l.accept();
    auto accepted = Clock::now();
    if (check) {
      auto owner = check(s);
      if (!owner || *owner != ::geteuid()) {
        std::fprintf(stderr, "%s: %s\n", name, owner ? "wrong owner" : owner.error().c_str());
        std::exit(1);
      }
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - accepted).count());
    } else {
      us.push_back(std::chrono::duration<double, std::micro>(accepted - start).count());
    }
    ::close(s);
    ::close(c);
  }
  report(name, us);
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  Listener l;
  std::printf("peer check per accepted connection, %d connections per figure\n", n);
  measure("connect + accept (what the check is added to)", l, n, nullptr);
  measure("netlink sock_diag", l, n, &tasven::platform::tcp_peer_owner_from_netlink);
  measure("/proc/net/tcp", l, n / 4, &tasven::platform::tcp_peer_owner_from_proc);

  // The /proc table grows with every socket; the netlink look-up is by hash.
  std::vector<int> held;
  Listener other;
  for (int i = 0; i < 1500; ++i) {
    held.push_back(other.connect());
    held.push_back(other.accept());
  }
  measure("netlink sock_diag, 3,000 more sockets", l, n, &tasven::platform::tcp_peer_owner_from_netlink);
  measure("/proc/net/tcp, 3,000 more sockets", l, n / 10, &tasven::platform::tcp_peer_owner_from_proc);
  for (int fd : held) ::close(fd);
  return 0;
}
