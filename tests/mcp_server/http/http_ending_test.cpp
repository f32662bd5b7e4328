// The program's end as the callers of its MCP servers see it: a pane's server and the
// Hyper-Agent endpoint, made as the program makes them, each hold a send_to_pane waiting for a
// pane that never answers; the program's own ending answers both before they are cut off.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_future.hpp>

#include "base/app_state.h"
#include "mcp_server/http/http_ending.h"
#include "mcp_server/pane_fixture.h"
#include "support/mcp_raw_client.h"

namespace tasven::mcp {
namespace {

using namespace std::chrono_literals;
using tasven::test::RawClient;
using tasven::test::Req;
using tasven::test::Resp;
using tasven::test::rpc;

asio::awaitable<uint16_t> start_server(asio::io_context& io, std::optional<std::string> pane_id,
                                       std::shared_ptr<const McpServerState> state) {
  // Named: g++ 12 destroys a temporary written inside a co_await expression twice.
  auto starting = start_stoppable_mcp_server(io, std::move(pane_id), std::move(state), 0);
  Expected<base::StartedServer> started = co_await std::move(starting);
  co_return started ? started->endpoint.port : uint16_t{0};
}

class McpEnding : public test::PaneFixture {
 protected:
  void SetUp() override {
    // Shell panes whose output never changes: a call that waits for them waits to its time-out.
    put("T::pane-1", test::make_session({}, own.writer()));
    put("T::pane-2", test::make_session({}, second.writer()));
    put("T::pane-3", test::make_session({}, third.writer()));
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { io.run(); });
  }
  void TearDown() override { stop_io(); }

  // From here on, no server writes a byte more: what a client reads was written before, as
  // when the process exits.
  void stop_io() {
    io.stop();
    for (auto& t : threads) t.join();
    threads.clear();
  }

  uint16_t start(std::optional<std::string> pane_id) {
    auto port = asio::co_spawn(io, start_server(io, std::move(pane_id), state), asio::use_future);
    if (port.wait_for(10s) != std::future_status::ready) return 0;
    return port.get();
  }

  // A session on the server at `port`, and on it a send_to_pane to `target` that waits for
  // the pane; returns once the text has been submitted and the call waits.
  void hold_call(RawClient& client, uint16_t port, int id, const std::string& target, test::PtyProbe& probe) {
    RawClient initializing(port);
    Resp init = initializing.exchange(Req{.body = rpc(0, "initialize", {{"protocolVersion", "2025-06-18"}})});
    ASSERT_EQ(init.status, 200) << init.body;
    const json args{{"id", target}, {"text", "hold"}, {"wait", true}, {"timeout_sec", 600}};
    client.send(Req{.body = rpc(id, "tools/call", {{"name", "send_to_pane"}, {"arguments", args}}),
                    .headers = {{"Mcp-Session-Id", init.session_id}}});
    ASSERT_EQ(client.read_head().status, 200);
    ASSERT_TRUE(probe.wait_for([](const std::string& seen) { return seen.find('\r') != std::string::npos; }))
        << probe.seen();
  }

  tasven::test::TempSandbox sandbox;
  test::PtyProbe own, second, third;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::vector<std::thread> threads;
};

std::string ending_answer(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"error":{"code":-32000,"message":"Tasven CLI is shutting down; the call was not finished"}})";
}

// A hand-over waiting for another agent had its stream cut without an answer when the program
// ended, and the agent's MCP client waited out its own limit long after the program was gone.
TEST_F(McpEnding, APendingCallOnAPaneServerAndOnTheHyperAgentEndpointIsAnsweredBeforeTheEnd) {
  const uint16_t pane_port = start("T::pane-1"), global_port = start(std::nullopt);
  ASSERT_NE(pane_port, 0);
  ASSERT_NE(global_port, 0);
  RawClient from_pane(pane_port), from_global(global_port);
  ASSERT_NO_FATAL_FAILURE(hold_call(from_pane, pane_port, 5, "pane-2", second));
  ASSERT_NO_FATAL_FAILURE(hold_call(from_global, global_port, 6, "T::pane-3", third));

  base::AppState app;
  app.mcp_servers = state;
  end_mcp_calls(app);
  stop_io();

  const std::string pane_answer = from_pane.read_rest(), global_answer = from_global.read_rest();
  EXPECT_NE(pane_answer.find(ending_answer(5)), std::string::npos) << pane_answer;
  EXPECT_NE(global_answer.find(ending_answer(6)), std::string::npos) << global_answer;
}

}  // namespace
}  // namespace tasven::mcp
