// How much memory a client that sends batches of read_pane calls and never reads the
// answers can make the program hold: the global MCP server (real transport and handler) in
// this process, over one pane holding 6 MB of output in 2,000 lines, and raw clients with
// small receive buffers that send their batch and read nothing.
//   mcp_batch_memory [clients]     default 1
// Prints the resident size before, its peak while the clients sit, and what each batch was
// answered with. Run it with HOME, TMPDIR and XDG_* pointing at temporary folders.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>

#include "global_server.h"
#include "mcp_server/mcp.h"
#include "platform/process.h"
#include "base/runtime.h"
#include "terminal/session.h"

namespace {

using namespace tasven;
using namespace std::chrono_literals;

// The resident size and its peak so far, in MiB.
double status_mib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::string_view(field).size()) / 1024.0;
  return 0;
}

// What the heap holds in use right now, in MiB: the resident size also keeps memory that was
// freed but not given back (each thread's malloc arena keeps its own).
double heap_in_use_mib() {
  struct mallinfo2 m = ::mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

std::shared_ptr<terminal::TerminalSession> full_pane() {
  auto s = std::make_shared<terminal::TerminalSession>(terminal::TerminalSession{
      terminal::CloseChannel::Sender(std::make_shared<terminal::CloseChannel>()),
      std::string("claude"),
      std::make_shared<util::Guarded<terminal::PaneWriter>>(nullptr),
      std::make_shared<util::Guarded<terminal::MasterSlot>>(),
      std::make_shared<util::Guarded<terminal::AgentActivity>>(),
      std::make_shared<util::Guarded<terminal::OutputBuffer>>(),
  });
  auto buffer = s->output_buffer->lock();
  for (int i = 0; i < 2000; ++i) (*buffer)->append(std::string(3000, 'a' + i % 26) + "\n");
  return s;
}

int connect_to(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

std::string post(uint16_t port, const std::string& body, const std::string& session) {
  std::string req = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Type: application/json\r\n";
  if (!session.empty()) req += "Mcp-Session-Id: " + session + "\r\n";
  return req + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

void send_all(int fd, const std::string& bytes) {
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// What the first bytes of the answer say (status line), read with a short wait.
std::string first_line(int fd) {
  char buf[512];
  timeval wait{0, 500000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  ssize_t n = ::recv(fd, buf, sizeof buf, MSG_PEEK);
  if (n <= 0) return "(nothing yet)";
  std::string s(buf, static_cast<size_t>(n));
  return s.substr(0, s.find("\r\n"));
}

std::string session_id(uint16_t port) {
  int fd = connect_to(port);
  send_all(fd, post(port, R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{}})", ""));
  std::string got;
  char buf[4096];
  while (got.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  size_t at = got.find("Mcp-Session-Id: ");
  return at == std::string::npos ? "" : got.substr(at + 16, 32);
}

std::string batch(int calls) {
  std::string body = "[";
  for (int i = 0; i < calls; ++i) {
    if (i) body += ",";
    body += R"({"jsonrpc":"2.0","id":)" + std::to_string(i + 1) +
            R"(,"method":"tools/call","params":{"name":"read_pane","arguments":{"id":"tab-1::pane-1","last_n_lines":2000}}})";
  }
  return body + "]";
}

}  // namespace

int main(int argc, char** argv) {
  const int clients = argc > 1 ? std::atoi(argv[1]) : 1;
  // As the program starts.
  (void)platform::set_up_process_resources();
  base::Runtime runtime;
  auto map = std::make_shared<util::Guarded<base::SessionMap>>();
  (**map->lock())["tab-1::pane-1"] = full_pane();
  auto state = mcp::make_server_state(map, runtime.blocking(), runtime.pane_readers());
  auto started = bench::start_global_server(runtime, state);
  if (!started) {
    std::fprintf(stderr, "start_mcp_server: %s\n", started.error().c_str());
    return 1;
  }
  const uint16_t port = started->port;
  // A session per client: calls of one session may not share an id.
  std::vector<std::string> sessions;
  for (int c = 0; c < clients; ++c) sessions.push_back(session_id(port));

  const double heap_at_start = heap_in_use_mib();
  for (int calls : {1, 32, 300}) {
    // The calls of the round before end once their clients have gone.
    for (int i = 0; i < 400 && heap_in_use_mib() > heap_at_start + 2; ++i) std::this_thread::sleep_for(50ms);
    const double before = status_mib("VmRSS:");
    const double heap_before = heap_in_use_mib();
    std::vector<int> fds;
    for (int c = 0; c < clients; ++c) {
      fds.push_back(connect_to(port));
      send_all(fds.back(), post(port, batch(calls), sessions[c]));
    }
    // The clients sit without reading; the resident size is sampled while they do.
    // Until nothing has grown for three seconds (at most a minute): the calls that run
    // meanwhile are what the server lets a client that reads nothing have.
    double peak = before, heap_peak = heap_before;
    auto last_growth = std::chrono::steady_clock::now();
    for (int i = 0; i < 1200 && std::chrono::steady_clock::now() - last_growth < 3s; ++i) {
      std::this_thread::sleep_for(50ms);
      double rss = status_mib("VmRSS:"), heap = heap_in_use_mib();
      if (rss > peak || heap > heap_peak) last_growth = std::chrono::steady_clock::now();
      peak = std::max(peak, rss);
      heap_peak = std::max(heap_peak, heap);
    }
    std::printf("%d client(s), batch of %3d read_pane calls (6 MB pane, 2000 lines), never read: "
                "RSS %.0f MiB before, peak +%.0f MiB; heap in use %.0f MiB before, peak +%.0f MiB (sampled); "
                "answer: %s\n",
                clients, calls, before, peak - before, heap_before, heap_peak - heap_before,
                first_line(fds.front()).c_str());
    for (int fd : fds) ::close(fd);
  }
  std::fflush(stdout);
  std::_Exit(0);
}
