// A small MCP server for the conformance tests that drive the program's servers with the
// official client.
//
//   mcp_fixture [--keep-alive-ms N]            the real HTTP front with a fake handler
//                                              offering "echo" (answers its arguments as
//                                              text) and "slow" (waits `ms` milliseconds,
//                                              and stops when cancelled)
//   mcp_fixture --panes [--keep-alive-ms N]    the real HTTP front and the real pane handler,
//                                              as the server of "tab-1::pane-1" in a tab of
//                                              three panes, each a real pseudo-terminal
//
// In the panes mode pane-1 runs `cat` in raw mode; pane-2 and pane-3 run a small shell
// loop that answers each line with "working on: <line>" at once and, after 2.5 s,
// "done: <line>" and the prompt "$ ". A reader per pane stands in for the terminal
// monitor: it keeps the output buffer and marks the pane waiting for input exactly when
// its output ends with the prompt.
//
// Prints the endpoint URL on one line, then serves until its standard input closes.
// Writes no files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "mcp_server/http/http_transport.h"
#include "platform/pty.h"
#include "platform/spawn.h"
#include "terminal/session.h"

namespace asio = boost::asio;
using tasven::mcp::json;
using tasven::mcp::RpcError;
using tasven::mcp::RpcOutcome;

namespace {

json tool(const char* name, const char* description, json properties) {
  return {{"name", name},
          {"description", description},
          {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}}}};
}

json text_result(const std::string& text) {
  return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", false}};
}

asio::awaitable<RpcOutcome> handle(std::string method, json params) {
  if (method == "initialize")
    co_return json{{"protocolVersion", "2024-11-05"},
                   {"capabilities", {{"tools", json::object()}}},
                   {"serverInfo", {{"name", "mcp-fixture"}, {"version", "1.0.0"}}}};
  if (method == "ping") co_return json::object();
  if (method == "tools/list")
    co_return json{{"tools", json::array({tool("echo", "Answers its arguments.", json::object()),
                                          tool("slow", "Waits ms milliseconds.",
                                               {{"ms", {{"type", "integer"}, {"minimum", 0}}}})})}};
  if (method == "tools/call") {
    std::string name = params.value("name", "");
    json args = params.value("arguments", json::object());
    if (name == "echo") co_return text_result(args.dump());
    if (name == "slow") {
      int ms = args.value("ms", 0);
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
      co_await timer.async_wait(asio::use_awaitable);
      co_return text_result("waited " + std::to_string(ms) + " ms");
    }
    co_return RpcError{-32602, "tool not found"};
  }
  co_return RpcError{-32601, method};
}

using Started = std::variant<std::string, tasven::base::McpEndpoint>;

// ---- panes mode ----------------------------------------------------------------------------

namespace terminal = tasven::terminal;
namespace platform = tasven::platform;

constexpr std::string_view kPrompt = "$ ";

const char* const kCatScript = "stty raw -echo && exec cat";
// Canonical mode keeps the carriage return that submits a line turning into a line end.
const char* const kAgentScript =
    "stty -echo; printf 'ready\\n$ '; "
    "while IFS= read -r line; do printf 'working on: %s\\n' \"$line\"; sleep 2.5; "
    "printf 'done: %s\\n$ ' \"$line\"; done";

// One pane: a child in a pseudo-terminal, the session record the tools see, and the reader
// that fills its output buffer and activity.
class FakePane {
 public:
  explicit FakePane(const char* script) {
    platform::SpawnOptions options;
    options.argv = {"/bin/sh", "-c", script};
    auto child = platform::spawn_in_pty(options, 80, 24);
    if (!child) throw std::runtime_error("spawn_in_pty: " + child.error());
    pid_ = child->pid;
    device_ = child->device;
    session_ = std::make_shared<terminal::TerminalSession>(terminal::TerminalSession{
        terminal::CloseChannel::Sender(std::make_shared<terminal::CloseChannel>()),
        std::nullopt,
        std::make_shared<tasven::util::Guarded<terminal::PaneWriter>>(device_),
        std::make_shared<tasven::util::Guarded<terminal::MasterSlot>>(),
        std::make_shared<tasven::util::Guarded<terminal::AgentActivity>>(),
        std::make_shared<tasven::util::Guarded<terminal::OutputBuffer>>(),
    });
    if (auto a = session_->activity->lock()) (*a)->last_output_at = terminal::Clock::now();
    reader_ = std::thread([this] { read_loop(); });
  }
  ~FakePane() {
    device_->hang_up();
    if (reader_.joinable()) reader_.join();
    (void)platform::wait_process(pid_);
  }
  FakePane(const FakePane&) = delete;
  FakePane& operator=(const FakePane&) = delete;

  const std::shared_ptr<terminal::TerminalSession>& session() const { return session_; }

 private:
  void read_loop() {
    char buf[4096];
    std::string tail;
    for (;;) {
      auto n = device_->read(buf, sizeof buf);
      if (!n || *n == 0) return;
      std::string chunk(buf, *n);
      tail += chunk;
      if (tail.size() > 200) tail.erase(0, tail.size() - 200);
      if (auto b = session_->output_buffer->lock()) (*b)->append(chunk);
      if (auto a = session_->activity->lock()) {
        (*a)->last_output_at = terminal::Clock::now();
        (*a)->output_tail = tail;
        (*a)->status = tail.ends_with(kPrompt) ? "wait_input" : "working";
        if ((*a)->status == "wait_input") (*a)->busy_since.reset();
      }
    }
  }

  pid_t pid_ = -1;
  std::shared_ptr<platform::PtyDevice> device_;
  std::shared_ptr<terminal::TerminalSession> session_;
  std::thread reader_;
};

asio::awaitable<Started> start_panes(asio::io_context& io, tasven::mcp::TransportSettings settings,
                                     std::shared_ptr<const tasven::mcp::McpServerState> state) {
  settings.blocking = state->blocking;
  auto factory = tasven::mcp::make_pane_handler_factory(std::string("tab-1::pane-1"), state);
  auto r = co_await tasven::mcp::start_mcp_server_with(io, std::move(factory), 0, false, settings);
  if (!r) co_return Started(r.error());
  co_return Started(*r);
}

asio::awaitable<Started> start(asio::io_context& io, tasven::mcp::TransportSettings settings) {
  tasven::mcp::HandlerFactory factory = [] {
    return tasven::mcp::RequestHandler(
        [](const std::string& method, const json& params, const tasven::mcp::CallOrigin&) {
          return handle(method, params);
        });
  };
  auto r = co_await tasven::mcp::start_mcp_server_with(io, std::move(factory), 0, false, settings);
  if (!r) co_return Started(r.error());
  co_return Started(*r);
}

}  // namespace

int main(int argc, char** argv) {
  tasven::mcp::TransportSettings settings;
  bool panes_mode = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep-alive-ms") == 0 && i + 1 < argc) {
      settings.keep_alive = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--panes") == 0) {
      panes_mode = true;
    } else {
      std::fprintf(stderr, "usage: %s [--panes] [--keep-alive-ms N]\n", argv[0]);
      return 2;
    }
  }

  // Declared before the io context: its threads are joined before the panes and the pool go.
  asio::thread_pool pool(2);
  asio::thread_pool readers(2);
  std::vector<std::unique_ptr<FakePane>> panes;
  std::shared_ptr<const tasven::mcp::McpServerState> state;
  if (panes_mode) {
    auto map = std::make_shared<tasven::util::Guarded<tasven::base::SessionMap>>();
    try {
      panes.push_back(std::make_unique<FakePane>(kCatScript));
      panes.push_back(std::make_unique<FakePane>(kAgentScript));
      panes.push_back(std::make_unique<FakePane>(kAgentScript));
    } catch (const std::exception& e) {
      std::cerr << "mcp_fixture: " << e.what() << "\n";
      return 1;
    }
    {
      auto sessions = map->lock();
      for (size_t i = 0; i < panes.size(); ++i)
        (**sessions)["tab-1::pane-" + std::to_string(i + 1)] = panes[i]->session();
    }
    state = tasven::mcp::make_server_state(map, pool, readers);
  }

  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });

  auto started = asio::co_spawn(io, panes_mode ? start_panes(io, settings, state) : start(io, settings),
                                asio::use_future)
                     .get();
  int code = 0;
  if (auto* endpoint = std::get_if<tasven::base::McpEndpoint>(&started)) {
    std::cout << endpoint->url << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  } else {
    std::cerr << "mcp_fixture: " << std::get<std::string>(started) << "\n";
    code = 1;
  }
  io.stop();
  for (auto& t : threads) t.join();
  pool.join();
  return code;
}
