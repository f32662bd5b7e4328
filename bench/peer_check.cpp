// What the loopback servers' peer check costs per accepted connection: the look-up of the
// peer socket's owner over netlink (the normal path) and through /proc/net/tcp (the
// fall-back), each with few and with 1,500 other connections open on the machine's
// loopback, against the connect and accept it is added to; and the hook server's look-up of
// a report's sender (the owner and inode of the peer socket, the pane's process tree, the scan
// of its processes' descriptors for the socket, and the holder's line of descent), whose scan
// grows with the descriptors open in the pane's tree: here this process is the pane, alone and
// with 500 child processes of a dozen descriptors each (a pane running a large build).
//
// Then the hook server's answers while a pane of 500 processes reports: the time a report that
// changes nothing (a tool step) waits for its answer while reports that are looked up (turns)
// keep the check busy, and the time those take.
//
// Then what a flood of refused connections costs the user's own MCP requests: the real
// global MCP server in this process answers `ping` on a fresh connection and on a kept
// one, first alone, then while processes running as another user (nobody; needs
// root) connect and close as fast as they can.
//   peer_check [connections] [flooders] [seconds]   defaults 2000, 4, 5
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

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "global_server.h"
#include "hook_server/hook_server.h"
#include "hook_server/report_sender.h"
#include "platform/process.h"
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

// The hook server's check of a report's sender, with this process as the pane's program.
Expected<uid_t> report_sender(int fd) {
  static const tasven::platform::ProcessStamp self = tasven::platform::own_process_stamp();
  auto sent = tasven::hooks::check_report_sender(fd, self);
  if (!sent) return tasven::fail(sent.error());
  return ::geteuid();
}

// Children of this process, each with a dozen descriptors open, that wait until killed: the
// processes of a pane running a build.
std::vector<pid_t> start_pane_processes(int n) {
  std::vector<pid_t> pids;
  for (int i = 0; i < n; ++i) {
    pid_t pid = ::fork();
    if (pid == 0) {
      for (int k = 0; k < 9; ++k) (void)::dup(0);
      for (;;) ::pause();
    }
    if (pid < 0) {
      std::perror("fork");
      break;
    }
    pids.push_back(pid);
  }
  return pids;
}

void stop_processes(const std::vector<pid_t>& pids) {
  for (pid_t pid : pids) ::kill(pid, SIGKILL);
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
}

// ---- the hook server while a pane of many processes reports

class NoWindowApp : public tasven::base::AppHandle {
 public:
  std::shared_ptr<tasven::base::Window> window_by_label(std::string_view) override { return nullptr; }
  bool request_exit(int) override { return false; }
  void cleanup_before_exit() override {}
  void emit(std::string_view, std::string) override {}
  void pick_folder(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
};

constexpr const char* kHookToken = "00112233445566778899aabbccddeeff";

// One exchange with the hook server, as the forwarder makes it; its time in microseconds.
double hook_exchange(uint16_t port, const std::string& line) {
  auto start = Clock::now();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  std::string sent = line + "\n";
  if (::send(fd, sent.data(), sent.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(sent.size())) std::exit(1);
  char answer[16];
  while (::read(fd, answer, sizeof answer) > 0) {
  }
  ::close(fd);
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

void measure_hook_server(int pane_processes, double seconds) {
  std::printf("\nthe hook server, this process a pane of %d processes, for %.0f s\n", pane_processes, seconds);
  auto pane = start_pane_processes(pane_processes);
  const tasven::platform::ProcessStamp self = tasven::platform::own_process_stamp();
  tasven::base::Runtime runtime;
  auto started = tasven::hooks::start_hook_server(
      runtime.io(), runtime.blocking(), std::make_shared<NoWindowApp>(),
      [](std::string_view) { return std::optional<std::string>(kHookToken); },
      [self](std::string_view, int fd) { return tasven::hooks::check_report_sender(fd, self); }, {}, {},
      [](const tasven::hooks::HookPayload& p, const tasven::hooks::ReportDetails&) { return p.event == "PreToolUse"; });
  if (!started) {
    std::fprintf(stderr, "start_hook_server: %s\n", started.error().c_str());
    std::exit(1);
  }
  const uint16_t port = *started;
  auto line = [](const char* event) {
    return std::string(R"({"tab_id":"t","tool":"claude","status":"working","event":")") + event +
           R"(","token":")" + kHookToken + "\"}";
  };
  std::atomic<bool> stop = false;
  std::vector<std::vector<double>> checked(4);
  std::vector<std::thread> reporters;
  for (auto& times : checked)
    reporters.emplace_back([&, times = &times] {
      while (!stop) times->push_back(hook_exchange(port, line("UserPromptSubmit")));
    });
  std::vector<double> step_us;
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    step_us.push_back(hook_exchange(port, line("PreToolUse")));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stop = true;
  for (auto& t : reporters) t.join();
  std::vector<double> turn_us;
  for (auto& times : checked) turn_us.insert(turn_us.end(), times.begin(), times.end());
  report("a tool step's report (not looked up)", step_us);
  report("a turn's report, 4 at once (looked up)", turn_us);
  runtime.shutdown();
  stop_processes(pane);
  std::fflush(stdout);
}

// ---- the user's requests during a flood of refused connections

namespace asio = boost::asio;
namespace http = boost::beast::http;

class McpClient {
 public:
  McpClient(asio::io_context& io, uint16_t port, std::string session = {})
      : socket_(io), port_(port), session_(std::move(session)) {
    socket_.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), port));
    socket_.set_option(asio::ip::tcp::no_delay(true));
  }
  // One JSON-RPC message; false unless the answer is 200.
  bool post(const std::string& body) {
    http::request<http::string_body> req{http::verb::post, "/mcp", 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(http::field::content_type, "application/json");
    req.set(http::field::accept, "application/json, text/event-stream");
    req.set("MCP-Protocol-Version", "2025-06-18");
    if (!session_.empty()) req.set("Mcp-Session-Id", session_);
    req.body() = body;
    req.prepare_payload();
    boost::system::error_code ec;
    http::write(socket_, req, ec);
    http::response<http::string_body> res;
    if (!ec) http::read(socket_, buffer_, res, ec);
    if (ec || res.result() != http::status::ok) return false;
    if (session_.empty()) session_ = std::string(res["Mcp-Session-Id"]);
    return true;
  }
  const std::string& session() const { return session_; }

 private:
  asio::ip::tcp::socket socket_;
  uint16_t port_;
  boost::beast::flat_buffer buffer_;
  std::string session_;
};

const std::string kInitialize =
    R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
    R"("capabilities":{},"clientInfo":{"name":"peer_check","version":"1"}}})";
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

// Times the user's requests for `seconds`, alternating a ping on a fresh connection and one
// on a kept connection (of the same session: the server keeps at most 1,000 sessions).
void measure_requests(const char* phase, uint16_t port, double seconds) {
  asio::io_context io;
  McpClient kept(io, port);
  if (!kept.post(kInitialize)) {
    std::fprintf(stderr, "%s: initialize failed\n", phase);
    std::exit(1);
  }
  std::vector<double> fresh_us, kept_us, connect_us;
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    auto start = Clock::now();
    {
      McpClient fresh(io, port, kept.session());
      connect_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
      if (!fresh.post(kPing)) {
        std::fprintf(stderr, "%s: ping on a fresh connection failed\n", phase);
        std::exit(1);
      }
    }
    auto mid = Clock::now();
    if (!kept.post(kPing)) {
      std::fprintf(stderr, "%s: ping failed\n", phase);
      std::exit(1);
    }
    auto done = Clock::now();
    fresh_us.push_back(std::chrono::duration<double, std::micro>(mid - start).count());
    kept_us.push_back(std::chrono::duration<double, std::micro>(done - mid).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::string a = std::string(phase) + ": connect + ping";
  std::string b = std::string(phase) + ": ping, kept connection";
  report(a.c_str(), fresh_us);
  std::string c = std::string(phase) + ": of which connect";
  report(c.c_str(), connect_us);
  report(b.c_str(), kept_us);
}

// A process of user nobody that connects to `port` and closes, as fast as it can, for
// `seconds`, then writes how many connections it made to `out`.
pid_t start_flooder(uint16_t port, double seconds, int out) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  uint64_t made = 0;
  auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c < 0) continue;
    // Closed with a reset, as a flooder does: no TIME_WAIT remnant uses up its ports, and
    // the server's look-up then finds no socket at all.
    linger reset{1, 0};
    ::setsockopt(c, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    if (::connect(c, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) ++made;
    ::close(c);
  }
  ssize_t ignored = ::write(out, &made, sizeof made);
  (void)ignored;
  ::_exit(0);
}

void measure_flood(int flooders, double seconds) {
  std::printf("\nthe user's MCP requests alone and during a flood of refused connections (%d processes, %.0f s)\n",
              flooders, seconds);
  if (::geteuid() != 0) {
    std::printf("flood skipped: only root can run the flooding processes as another user\n");
    return;
  }
  // The server writes its endpoint file into the home folder: a throw-away one.
  char home[] = "/tmp/peer-check-XXXXXX";
  if (!::mkdtemp(home)) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  ::setenv("HOME", home, 1);
  ::setenv("XDG_RUNTIME_DIR", home, 1);
  tasven::base::Runtime runtime;
  auto map = std::make_shared<tasven::util::Guarded<tasven::base::SessionMap>>();
  auto state = tasven::mcp::make_server_state(map, runtime.blocking(), runtime.pane_readers());
  auto started = tasven::bench::start_global_server(runtime, state);
  if (!started) {
    std::fprintf(stderr, "start_mcp_server: %s\n", started.error().c_str());
    std::exit(1);
  }
  const uint16_t port = started->port;
  measure_requests("alone", port, seconds);

  int counts[2];
  if (::pipe(counts) != 0) std::exit(1);
  std::vector<pid_t> pids;
  for (int i = 0; i < flooders; ++i) pids.push_back(start_flooder(port, seconds + 0.5, counts[1]));
  ::close(counts[1]);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the flood under way
  measure_requests("flood", port, seconds);
  uint64_t total = 0, made = 0;
  while (::read(counts[0], &made, sizeof made) == sizeof made) total += made;
  for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
  std::printf("flood: %llu refused connections in %.1f s (%.0f per second)\n", static_cast<unsigned long long>(total),
              seconds + 0.5, total / (seconds + 0.5));
  std::string cleanup = std::string("rm -rf ") + home;
  if (std::system(cleanup.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", home);
  std::fflush(stdout);
  std::_Exit(0);  // the server's threads are not taken down one by one
}

}  // namespace

int main(int argc, char** argv) {
  int n = argc > 1 ? std::atoi(argv[1]) : 2000;
  int flooders = argc > 2 ? std::atoi(argv[2]) : 4;
  double seconds = argc > 3 ? std::atof(argv[3]) : 5;
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);

  Listener l;
  std::printf("peer check per accepted connection, %d connections per figure\n", n);
  if (n > 0) measure("connect + accept (what the check is added to)", l, n, nullptr);
  measure("netlink sock_diag", l, n, &tasven::platform::tcp_peer_owner_from_netlink);
  measure("/proc/net/tcp", l, n / 4, &tasven::platform::tcp_peer_owner_from_proc);
  measure("report sender (tree, its fds, line of descent)", l, n / 10, &report_sender);
  {
    auto pane = start_pane_processes(500);
    measure("report sender, 500 processes in the pane", l, std::max(n / 100, 5), &report_sender);
    stop_processes(pane);
  }

  // The /proc table grows with every socket; the netlink look-up is by hash.
  std::vector<int> held;
  Listener other;
  for (int i = 0; i < 1500; ++i) {
    held.push_back(other.connect());
    held.push_back(other.accept());
  }
  measure("netlink sock_diag, 3,000 more sockets", l, n, &tasven::platform::tcp_peer_owner_from_netlink);
  measure("/proc/net/tcp, 3,000 more sockets", l, n / 10, &tasven::platform::tcp_peer_owner_from_proc);
  measure("report sender, 3,000 more fds in the tree", l, n / 10, &report_sender);
  for (int fd : held) ::close(fd);
  std::fflush(stdout);
  measure_hook_server(500, seconds);
  measure_flood(flooders, seconds);
  return 0;
}
