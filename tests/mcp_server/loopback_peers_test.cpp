// The loopback servers (a pane's MCP server, the Hyper-Agent endpoint, the hook channel)
// against other local users and against floods of connections. The other user is nobody,
// in a child process (tests/support/other_user.h); those tests need root and skip without.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "hook_server/hook_server.h"
#include "mcp_server/http/http_transport.h"
#include "base/runtime.h"
#include "support/fake_shell.h"
#include "support/other_user.h"
#include "support/stderr_capture.h"
#include "support/temp_env.h"
#include "support/wait_until.h"

namespace tasven::mcp {
namespace {

using namespace std::chrono_literals;
using test::Probe;

constexpr std::string_view kToken = "00112233445566778899aabbccddeeff";
const std::string kHookLine =
    R"({"tab_id":"tab-1","tool":"claude","status":"working","event":"PreToolUse","token":")" + std::string(kToken) +
    "\"}\n";

std::string initialize_request(uint16_t port) {
  std::string body = R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})";
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Type: application/json\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

size_t open_descriptors() {
  size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

class LoopbackServers : public testing::Test {
 protected:
  void SetUp() override {
    state_ = make_server_state(std::make_shared<util::Guarded<base::SessionMap>>(), runtime_.blocking(),
                               runtime_.pane_readers());
    hooks::HookServerConfig hook_config;
    hook_config.connection_cap = 1s;
    test::StderrCapture log;
    auto hook = hooks::start_hook_server(
        runtime_.io(), runtime_.blocking(), app_, [](std::string_view) { return std::optional<std::string>(kToken); },
        [](std::string_view, int) { return Status::success(); }, hook_config);
    log.finish();
    ASSERT_TRUE(hook) << hook.error();
    hook_port_ = *hook;
  }
  void TearDown() override { runtime_.shutdown(); }

  // An MCP server with the real pane handler behind it, counting the sessions it makes.
  uint16_t start_mcp(std::optional<std::string> pane_id, TransportSettings settings = {}) {
    auto real = make_pane_handler_factory(std::move(pane_id), state_);
    HandlerFactory counting = [real, made = sessions_made_] {
      ++*made;
      return real();
    };
    settings.blocking = &runtime_.blocking();
    auto fut = asio::co_spawn(runtime_.io(), start(runtime_.io(), counting, settings), asio::use_future);
    auto started = fut.get();
    EXPECT_TRUE(std::holds_alternative<base::McpEndpoint>(started)) << std::get<std::string>(started);
    return std::holds_alternative<base::McpEndpoint>(started) ? std::get<base::McpEndpoint>(started).port : 0;
  }

  // Expected has no empty state, which a future's value needs.
  static asio::awaitable<std::variant<std::string, base::McpEndpoint>> start(asio::io_context& io,
                                                                              HandlerFactory factory,
                                                                              TransportSettings settings) {
    auto r = co_await start_mcp_server_with(io, std::move(factory), 0, false, settings);
    if (!r) co_return r.error();
    co_return *r;
  }

  test::TempSandbox sandbox_;
  base::Runtime runtime_{2, 2};
  std::shared_ptr<const McpServerState> state_;
  std::shared_ptr<test::FakeApp> app_ = std::make_shared<test::FakeApp>();
  std::shared_ptr<std::atomic<int>> sessions_made_ = std::make_shared<std::atomic<int>>(0);
  uint16_t hook_port_ = 0;
};

TEST_F(LoopbackServers, AnotherUsersConnectionIsClosedUnread) {
  // Fault: the servers checked only Host and Origin, which stops web pages but not local
  // processes: any user could find the ports in /proc/net/tcp, type commands into a
  // shell pane with send_to_pane and read other panes.
  std::string why;
  auto nobody = test::other_user(why);
  if (!nobody) GTEST_SKIP() << why;

  const uint16_t pane = start_mcp(std::string("tab-1::pane-1"));
  const uint16_t hyper = start_mcp(std::nullopt);
  const struct {
    const char* name;
    uint16_t port;
    std::string request;
  } servers[] = {
      {"pane server", pane, initialize_request(pane)},
      {"Hyper-Agent endpoint", hyper, initialize_request(hyper)},
      {"hook channel", hook_port_, kHookLine},
  };
  for (const auto& s : servers) {
    SCOPED_TRACE(s.name);
    test::StderrCapture log;
    EXPECT_STREQ(test::probe_name(test::probe_as(nobody, s.port, s.request)), "closed unanswered");
    EXPECT_EQ(log.finish(), "");  // not even a log line for the hook channel
    EXPECT_EQ(sessions_made_->load(), 0);
    EXPECT_TRUE(app_->emitted().empty());
  }
  // Our own processes are served as before.
  for (const auto& s : servers) {
    SCOPED_TRACE(s.name);
    test::StderrCapture log;
    EXPECT_STREQ(test::probe_name(test::probe_as(std::nullopt, s.port, s.request)), "answered");
    log.finish();
  }
  EXPECT_EQ(sessions_made_->load(), 2);
  EXPECT_EQ(app_->emitted().size(), 1u);
}

TEST_F(LoopbackServers, FloodsOfHeldConnectionsLeaveTheProgramWorking) {
  // Fault: about 1,100 idle connections to one MCP port used up the program's descriptors
  // (soft limit 1024): saving, new terminals and new MCP clients failed with "Too many
  // open files".
  std::string why;
  auto nobody = test::other_user(why);
  TransportSettings settings;
  settings.first_request_timeout = 1s;
  const uint16_t port = start_mcp(std::nullopt, settings);
  const size_t before = open_descriptors();

  std::optional<test::HeldConnections> theirs;
  if (nobody) theirs.emplace(nobody, port, 1500);
  test::HeldConnections ours(std::nullopt, port, 1500);
  test::HeldConnections ours_on_hooks(std::nullopt, hook_port_, 1500);
  if (theirs) {
    EXPECT_EQ(theirs->opened(), 1500);
  }
  EXPECT_EQ(ours.opened(), 1500);
  EXPECT_EQ(ours_on_hooks.opened(), 1500);

  // At most one cap's worth of each server's connections is open in the program.
  EXPECT_LE(open_descriptors(), before + 2 * 256 + 16);
  // Held connections that send nothing are closed after a short while; then new clients
  // of both servers are served.
  test::StderrCapture log;
  auto served = [](uint16_t at, const std::string& request) {
    return [at, request] { return test::probe_as(std::nullopt, at, request) == Probe::Answered; };
  };
  EXPECT_TRUE(test::wait_until(served(port, initialize_request(port)), 15s));
  EXPECT_TRUE(test::wait_until(served(hook_port_, kHookLine), 15s));
  log.finish();
  if (!nobody) GTEST_SKIP() << "checked with our own user's connections only: " << why;
}

}  // namespace
}  // namespace tasven::mcp
