// The global MCP server (the real transport and handler) over a session map of a few
// hand-made panes, for bench/mcp.bench.mjs. Prints its URL on one line, then serves until
// stdin closes. Run it with HOME, TMPDIR and XDG_* pointing at temporary folders: it writes
// mcp-endpoint.json as the program does.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>

#include "global_server.h"
#include "mcp_server/mcp.h"
#include "base/runtime.h"
#include "terminal/session.h"

namespace {

using namespace tasven;
using namespace std::chrono_literals;

// A pane with no live terminal and an empty output buffer: all list_panes reads.
std::shared_ptr<terminal::TerminalSession> fake_pane(std::optional<std::string> tool, const std::string& status,
                                                     terminal::Clock::duration silent_for) {
  auto s = std::make_shared<terminal::TerminalSession>(terminal::TerminalSession{
      terminal::CloseChannel::Sender(std::make_shared<terminal::CloseChannel>()),
      std::move(tool),
      std::make_shared<util::Guarded<terminal::PaneWriter>>(nullptr),
      std::make_shared<util::Guarded<terminal::MasterSlot>>(),
      std::make_shared<util::Guarded<terminal::AgentActivity>>(),
      std::make_shared<util::Guarded<terminal::OutputBuffer>>(),
  });
  auto a = s->activity->lock();
  (*a)->status = status;
  (*a)->last_output_at = terminal::Clock::now() - silent_for;
  return s;
}

}  // namespace

int main() {
  // The program's own runtime shape: a few io threads and a blocking pool. TASVEN_BENCH_IO_THREADS
  // overrides the number of io threads to compare shapes.
  const char* io_threads = std::getenv("TASVEN_BENCH_IO_THREADS");
  base::Runtime runtime = io_threads ? base::Runtime(static_cast<unsigned>(std::atoi(io_threads))) : base::Runtime();
  auto map = std::make_shared<util::Guarded<base::SessionMap>>();
  {
    auto sessions = map->lock();
    (**sessions)["tab-1::pane-1"] = fake_pane("claude", "working", 2s);
    (**sessions)["tab-1::pane-2"] = fake_pane("codex", "wait_input", 5min);
    (**sessions)["tab-1::pane-3"] = fake_pane(std::nullopt, "wait_input", 1h);
    (**sessions)["tab-2"] = fake_pane("gemini", "working", 10s);
  }
  auto state = mcp::make_server_state(map, runtime.blocking(), runtime.pane_readers());

  auto started = bench::start_global_server(runtime, state);
  if (!started) {
    std::fprintf(stderr, "start_mcp_server: %s\n", started.error().c_str());
    return 1;
  }
  std::printf("%s\n", started->url.c_str());
  std::fflush(stdout);

  // Serve until whoever started us closes our stdin.
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::fflush(stdout);
  // The runtime's threads and the server's coroutines are not taken down one by one: the
  // process is only ever a benchmark target.
  std::_Exit(0);
}
