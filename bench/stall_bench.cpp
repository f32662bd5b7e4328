// Figures for one stuck pane next to everything else: 16 MCP clients keep typing into a pane
// whose program never reads its terminal (`sleep` with the terminal in raw mode), and the
// user has typed a few keys into that pane too. Meanwhile this measures, through the real
// dispatcher, runtime and sessions:
//   keystroke       answer time of vado_terminal_input to another pane (bound: 50 ms)
//   terminal start  answer time of vado_terminal_start of a new shell (bound: 200 ms)
//   interface file  decompressing /index.html on the threads that serve the page's files,
//                   from the hand-over to the result (bound: 200 ms)
// Each is measured idle first, then under the load. Figures only: nothing here is asserted;
// "delay" is the worst case over the idle median, and the bound says whether it stayed within.
// With "readings", the load is instead `readings` read_pane calls from 8 MCP clients at once
// to a pane whose output stalls the screen reader until its time runs out; it also prints how
// many screen readers ran at once at most and how the readings were answered.
// Usage: stall_bench [clients]   (default 16)
//        stall_bench readings [readings]   (default 200)
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include <dirent.h>

#include "context/asset_table.h"
#include "mcp_server/pane_tools.h"
#include "mcp_server/send_to_pane.h"
#include "base/app_state.h"
#include "server/dispatcher.h"
#include "base/runtime.h"
#include "base/shell_api.h"
#include "dispatch_bench.h"
#include "terminal/spawn_session.h"

namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace tasven;
using namespace std::chrono_literals;
using bench::Clock;
using base::json;

using bench::Figures;
using bench::Latch;
using bench::ms_since;

struct Bench : bench::DispatchBench {
  // Hands the decompression of one interface file to the threads that serve them.
  double interface_file(const std::string& path) {
    auto latch = std::make_shared<Latch>();
    const auto t0 = Clock::now();
    asio::post(runtime.interface_files(), [latch, path] {
      const auto& index = context::embedded_assets();
      auto key = context::resolve_request_path(index, path);
      const context::AssetEntry* entry = key ? context::find_asset(index, *key) : nullptr;
      if (entry) (void)context::decompress_asset(context::compressed_bytes(index, *entry), entry->raw_size);
      latch->open();
    });
    if (!latch->wait(60s)) return -1;
    return ms_since(t0);
  }
};

// The delay is the worst case over the idle median.
void print(const char* what, const char* phase, const Figures& f, const Figures& idle, double bound) {
  const double delay = f.worst() - idle.median();
  std::printf("%-15s %-22s n=%-3zu median %8.1f ms  worst %8.1f ms  delay %8.1f ms (bound %3.0f ms: %s)\n", what,
              phase, f.ms.size(), f.median(), f.worst(), delay, bound, delay <= bound ? "met" : "MISSED");
  std::fflush(stdout);
}

struct Round {
  Figures keys, starts, files;
};

void measure(Bench& b, Round& r, int keys, int starts, int files, int& started) {
  for (int i = 0; i < keys; ++i) {
    r.keys.add(b.command("vado_terminal_input", json{{"sessionId", "reader"}, {"data", "k"}}));
    std::this_thread::sleep_for(20ms);
  }
  for (int i = 0; i < starts; ++i) {
    std::string id = "fresh-" + std::to_string(started++);
    r.starts.add(b.command("vado_terminal_start", json{{"sessionId", id}, {"cols", 80}, {"rows", 24}}));
    b.command("vado_terminal_kill", json{{"sessionId", id}});
  }
  for (int i = 0; i < files; ++i) r.files.add(b.interface_file("/index.html"));
}

struct Clients {
  std::string text;
  std::atomic<int> sends{0}, failed{0};
};

// One MCP client that keeps typing into the stuck pane. Everything it uses is a parameter
// (kept in the coroutine's frame) or named before it is awaited.
asio::awaitable<void> stuck_client(std::shared_ptr<const mcp::McpServerState> state, Clients* load) {
  const mcp::McpPaneServer server{std::nullopt, state};
  const mcp::SendTimings timings;
  for (;;) {
    mcp::SendToPaneArgs args{.id = "stuck", .text = load->text, .wait = false, .submit = false};
    std::string answer = co_await mcp::send_to_pane(server, std::move(args), timings);
    ++load->sends;
    if (answer.find("\"failed\"") != std::string::npos) ++load->failed;
  }
}

struct Readings {
  std::atomic<int> answered{0}, failed{0};
};

// One read_pane call by one of the clients (each a server handle of its own, as each MCP
// client has).
asio::awaitable<void> stalling_reading(std::shared_ptr<const mcp::McpServerState> state, std::string client,
                                       Readings* load) {
  const mcp::McpPaneServer server{std::nullopt, state, std::move(client)};
  mcp::ReadPaneArgs args{"stalls", std::nullopt};
  std::string answer = co_await mcp::read_pane(server, std::move(args));
  ++load->answered;
  if (answer.find("\"failed\"") != std::string::npos) ++load->failed;
}

// The screen readers this process has running now.
int running_readers() {
  int count = 0;
  const std::string parent = std::to_string(::getpid());
  DIR* proc = ::opendir("/proc");
  if (!proc) return -1;
  while (dirent* e = ::readdir(proc)) {
    std::FILE* f = std::fopen(("/proc/" + std::string(e->d_name) + "/stat").c_str(), "r");
    if (!f) continue;
    char line[512] = {};
    const size_t n = std::fread(line, 1, sizeof line - 1, f);
    std::fclose(f);
    const std::string stat(line, n);
    // pid (comm) state ppid ...; the name is cut to 15 characters.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(tasven-screen-r") == std::string::npos) continue;
    if (stat.compare(close + 4, parent.size() + 1, parent + " ") == 0) ++count;
  }
  ::closedir(proc);
  return count;
}

int readings_mode(int readings) {
  static Bench b;
  // The output starts with a repeat of the last character when none was drawn yet.
  terminal::SpawnRequest stalls{"stalls", "/bin/sh", {"-c", "printf '\\033[b'; exec sleep 1000"}};
  if (auto s = terminal::spawn_pty_session(b.app, b.state, b.state.session_map, stalls); !s) {
    std::fprintf(stderr, "spawn stalls: %s\n", s.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(300ms);
  int started = 0;
  Round idle, loaded;
  measure(b, idle, 0, 3, 0, started);

  const size_t clients = 8;
  static Readings load;
  const auto asked = Clock::now();
  for (int i = 0; i < readings; ++i)
    asio::co_spawn(b.runtime.io(),
                   stalling_reading(b.state.mcp_servers, "client " + std::to_string(static_cast<size_t>(i) % clients), &load),
                   asio::detached);
  std::atomic<int> most_readers{0};
  std::atomic<bool> counting{true};
  std::thread counter([&] {
    while (counting) {
      most_readers = std::max(most_readers.load(), running_readers());
      std::this_thread::sleep_for(50ms);
    }
  });
  std::this_thread::sleep_for(1s);
  // Waited for longer than measure() waits: behind readings on a shared pool a start took minutes.
  for (int i = 0; i < 3; ++i) {
    std::string id = "fresh-" + std::to_string(started++);
    auto d = b.start("vado_terminal_start", json{{"sessionId", id}, {"cols", 80}, {"rows", 24}});
    loaded.starts.add(d->answered.wait(250s) ? d->ms : -1);
    b.command("vado_terminal_kill", json{{"sessionId", id}});
  }
  while (load.answered < readings && Clock::now() - asked < 280s) std::this_thread::sleep_for(100ms);
  const double all_answered = bench::ms_since(asked);
  counting = false;
  counter.join();
  std::printf("%d read_pane calls from %zu clients to a pane that stalls the reader: %d answered (%d failed) in "
              "%.0f ms; at most %d screen readers at once\n",
              readings, clients, load.answered.load(), load.failed.load(), all_answered, most_readers.load());
  print("terminal start", "idle", idle.starts, idle.starts, 1000);
  print("terminal start", "stalling readings", loaded.starts, idle.starts, 1000);
  ::_exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  if (!bench::make_sandbox("stall-bench")) {
    std::fprintf(stderr, "cannot create the temporary folder\n");
    return 1;
  }
  // A stage that hangs ends the program rather than the machine's patience.
  std::thread([] {
    std::this_thread::sleep_for(300s);
    std::printf("watchdog: the benchmark overran 300 s; exiting\n");
    std::fflush(stdout);
    ::_exit(3);
  }).detach();
  if (argc > 1 && std::string(argv[1]) == "readings") return readings_mode(argc > 2 ? std::max(1, std::atoi(argv[2])) : 200);
  const int clients = argc > 1 ? std::max(1, std::atoi(argv[1])) : 16;

  static Bench b;
  // The stuck pane: raw mode so nothing is taken as a line, and nobody reads.
  terminal::SpawnRequest stuck{"stuck", "/bin/sh", {"-c", "stty raw -echo; exec sleep 1000"}};
  terminal::SpawnRequest reader{"reader", "/bin/cat", {}};
  for (const auto& r : {stuck, reader}) {
    if (auto s = terminal::spawn_pty_session(b.app, b.state, b.state.session_map, r); !s) {
      std::fprintf(stderr, "spawn %s: %s\n", r.session_id.c_str(), s.error().c_str());
      return 1;
    }
  }
  std::this_thread::sleep_for(300ms);  // the stuck pane's stty has run

  int started = 0;
  Round idle, loaded, typed;
  measure(b, idle, 20, 3, 5, started);

  // The clients: send_to_pane without submit or wait, 64 KiB at a time, again and again.
  auto mcp_state = b.state.mcp_servers;
  static Clients load;
  load.text.assign(64 << 10, 'x');
  for (int i = 0; i < clients; ++i) asio::co_spawn(b.runtime.io(), stuck_client(mcp_state, &load), asio::detached);
  std::this_thread::sleep_for(3s);  // every client has a write waiting on the stuck pane
  measure(b, loaded, 20, 3, 5, started);

  // The user types into the stuck pane: each key waits for that pane's deadline.
  std::vector<std::thread> typists;
  for (int i = 0; i < 8; ++i) {
    typists.emplace_back([] { b.command("vado_terminal_input", json{{"sessionId", "stuck"}, {"data", "q"}}); });
    std::this_thread::sleep_for(10ms);
  }
  std::this_thread::sleep_for(200ms);
  measure(b, typed, 10, 2, 3, started);

  std::printf("%d clients writing 64 KiB each into a pane that never reads: %d sends answered, %d failed\n",
              clients, load.sends.load(), load.failed.load());
  const std::pair<const char*, Round*> rounds[] = {
      {"idle", &idle}, {"stuck writers", &loaded}, {"stuck writers + typed", &typed}};
  for (const auto& [name, round] : rounds) {
    print("keystroke", name, round->keys, idle.keys, 50);
    print("terminal start", name, round->starts, idle.starts, 200);
    print("interface file", name, round->files, idle.files, 200);
  }
  for (auto& t : typists) t.detach();
  // Exiting closes every terminal, which hangs up the children.
  ::_exit(0);
}
