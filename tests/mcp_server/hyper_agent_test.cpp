// The global Hyper-Agent server: started once however many calls race, on the port it had
// last time when that is free, remembered in a small file, registered with OpenClaw once.
#include <gtest/gtest.h>

#include <filesystem>

#include "mcp_server/hyper_agent.h"
#include "support/dispatch_harness.h"
#include "wiring_fixture.h"

namespace tasven::mcp {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::run_to_end;

// After trimming, the whole text must be a number from 1 to 65535. One leading plus and leading
// zeros are accepted, so 00080 gives 80. 65536 is one past the 16-bit range and must give nothing
// instead of wrapping to 0.
TEST(RememberedPort, AcceptsADecimalPortWithSpaceAroundIt) {
  struct Case {
    const char* text;
    std::optional<uint16_t> port;
  } cases[] = {
      {"51234", 51234},      {"  51234  \n", 51234}, {"+51234", 51234},  {"\t51234\r\n", 51234},
      {"\u00A051234\u3000", 51234},  // Unicode white space counts too
      {"65535", 65535},      {"00080", 80},
      {"0", std::nullopt},   {"-1", std::nullopt},   {"70000", std::nullopt}, {"65536", std::nullopt},
      {"51 234", std::nullopt}, {"", std::nullopt},  {"  \n", std::nullopt},  {"+", std::nullopt},
      {"++1", std::nullopt}, {"-0", std::nullopt},   {"0x10", std::nullopt},  {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_remembered_port(c.text), c.port);
  }
}

TEST(HyperAgentJson, KeepsTheEndpointFieldOrder) {
  base::McpEndpoint e{"http://127.0.0.1:5000/mcp", 5000, 12, 1700000000};
  EXPECT_EQ(hyper_agent_status_json(e).dump(),
            R"({"endpoint":{"url":"http://127.0.0.1:5000/mcp","port":5000,"pid":12,"started_at":1700000000}})");
}

class HyperAgent : public ::testing::Test {
 protected:
  // Builds a new starter and registrar on each call, so whatever carries over between two starts
  // sits in the fixture or on disk, not in the callbacks.
  Expected<base::McpEndpoint> start() {
    return run_to_end(env.io, start_hyper_agent_server(env.state, test::fake_starter(env.starts), registrar()));
  }
  // The lambda captures this, so it may run only while the fixture is alive.
  UrlRegistrar registrar() {
    return [this](const std::string& url) { registered.push_back(url); };
  }
  fs::path port_file() { return env.sandbox.home() / ".tasven-cli" / "hyper-agent-port"; }

  test::WiringEnv env;
  std::vector<std::string> registered;
};

TEST_F(HyperAgent, FirstStartRemembersThePortAndRegistersOnce) {
  // Asking first must not start a server: the count after the start below is still 1.
  EXPECT_FALSE(run_to_end(env.io, get_hyper_agent_endpoint(env.state)));
  auto e = start();
  ASSERT_TRUE(e) << e.error();
  ASSERT_EQ(env.starts.count(), 1u);
  EXPECT_EQ(env.starts.pane_ids[0], std::nullopt);
  // Port 0 is what the starter gets when no usable port is remembered.
  EXPECT_EQ(env.starts.preferred_ports[0], 0);
  EXPECT_EQ(read_text(port_file()), std::to_string(e->port));
  EXPECT_EQ(registered, std::vector<std::string>{e->url});

  auto got = run_to_end(env.io, get_hyper_agent_endpoint(env.state));
  ASSERT_TRUE(got);
  EXPECT_EQ(endpoint_json(*got), endpoint_json(*e));
}

TEST_F(HyperAgent, ALaterStartReturnsTheStoredEndpointAndTouchesNothing) {
  auto first = start();
  ASSERT_TRUE(first);
  // Removing the file makes a rewrite visible: if the second start saved the port again, the file
  // would be back.
  fs::remove(port_file());
  auto second = start();
  ASSERT_TRUE(second);
  EXPECT_EQ(endpoint_json(*second), endpoint_json(*first));
  EXPECT_EQ(env.starts.count(), 1u);
  EXPECT_FALSE(fs::exists(port_file()));
  EXPECT_EQ(registered.size(), 1u);
}

TEST_F(HyperAgent, TheRememberedPortIsAskedForAgain) {
  fs::create_directories(port_file().parent_path());
  // The padding lets the last check see a rewrite, since the file must end up as the bare digits.
  test::write_text(port_file(), " 51234 \n");
  auto e = start();
  ASSERT_TRUE(e);
  EXPECT_EQ(env.starts.preferred_ports[0], 51234);
  EXPECT_EQ(e->port, 51234);
  EXPECT_EQ(read_text(port_file()), "51234");
}

TEST_F(HyperAgent, ABusyRememberedPortStaysInTheFileForTheNextRun) {
  fs::create_directories(port_file().parent_path());
  test::write_text(port_file(), "51234");
  env.starts.bound_port = 40123;  // the remembered port was taken
  auto e = start();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->port, 40123);
  // Saving 40123 here would lose the remembered port after a single busy run.
  EXPECT_EQ(read_text(port_file()), "51234");
}

TEST_F(HyperAgent, AnUnusablePortFileIsReplacedByTheBoundPort) {
  for (const char* content : {"0", "-1", "70000", "51 234", "", "\xFF\xFE"}) {
    SCOPED_TRACE(content);
    // Each row needs its own state: in a shared one the endpoint stored by the first row would be
    // returned and the later files never read.
    test::WiringEnv fresh;
    fs::path file = fresh.sandbox.home() / ".tasven-cli" / "hyper-agent-port";
    fs::create_directories(file.parent_path());
    test::write_text(file, content);
    // A null registrar is accepted, and the start still succeeds without registering.
    auto e = run_to_end(fresh.io, start_hyper_agent_server(fresh.state, test::fake_starter(fresh.starts), nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(fresh.starts.preferred_ports[0], 0);
    EXPECT_EQ(read_text(file), std::to_string(e->port));
  }
}

TEST_F(HyperAgent, AFailedStartLeavesNothingBehindAndTheNextCallTriesAgain) {
  env.starts.fail_with = "no home dir";
  auto e = start();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "hyper-agent mcp spawn: no home dir");
  // A failed start must not store an endpoint, or the next call would return it instead of trying
  // again.
  EXPECT_FALSE(run_to_end(env.io, get_hyper_agent_endpoint(env.state)));
  EXPECT_FALSE(fs::exists(port_file()));
  EXPECT_TRUE(registered.empty());

  env.starts.fail_with.reset();
  EXPECT_TRUE(start());
  EXPECT_EQ(env.starts.count(), 2u);
}

TEST_F(HyperAgent, ConcurrentStartsStartOneServerAndRegisterOnce) {
  ASSERT_TRUE(env.state.mcp_start_lock.try_lock());  // like a pane server starting meanwhile
  auto a = test::spawn(env.io, start_hyper_agent_server(env.state, test::fake_starter(env.starts), registrar()));
  auto b = test::spawn(env.io, start_hyper_agent_server(env.state, test::fake_starter(env.starts), registrar()));
  // Lets both calls get as far as they can while the lock is held; the count of 0 shows that
  // neither reaches the starter without it.
  test::settle(env.io);
  EXPECT_EQ(env.starts.count(), 0u);
  // Once unlocked, one call starts the server. The other has to find the stored endpoint after its
  // own wait for the lock, or the count would be 2.
  env.state.mcp_start_lock.unlock();
  // An io_context that ran out of work stays stopped, and run would return at once without this.
  env.io.restart();
  env.io.run();
  // Each handle leads to a slot filled when its call finishes, and the slot holds the Expected,
  // hence three dereferences to reach the endpoint.
  ASSERT_TRUE(a->has_value() && b->has_value() && **a && **b);
  EXPECT_EQ(env.starts.count(), 1u);
  EXPECT_EQ(endpoint_json(***a), endpoint_json(***b));
  EXPECT_EQ(registered.size(), 1u);
}

// Through the command table with the real server start: the answers the page sees, and the
// OpenClaw entry the first start leaves.
TEST(HyperAgentCommands, StartThenGetAnswerTheSameEndpoint) {
  // With the variable unset, the entry goes to the default place under the sandbox home, where the
  // end of the test reads it.
  test::ScopedEnv no_openclaw("OPENCLAW_CONFIG_PATH", std::nullopt);
  test::DispatchHarness h;
  EXPECT_EQ(h.call("get_hyper_agent_endpoint"), base::Answer::ok());
  base::Answer started = h.call("start_hyper_agent_server");
  ASSERT_FALSE(started.is_error) << started.error;
  const auto& endpoint = started.value["endpoint"];
  ASSERT_TRUE(endpoint.is_object()) << started.value.dump();
  const std::string url = endpoint["url"].get<std::string>();
  // The port is known only at run time, so the url is checked against the port in the same answer.
  EXPECT_EQ(url, "http://127.0.0.1:" + std::to_string(endpoint["port"].get<int>()) + "/mcp");

  base::Answer got = h.call("get_hyper_agent_endpoint");
  // The two answers differ in shape: start wraps the object in an endpoint field, while get
  // returns it bare.
  EXPECT_EQ(got, base::Answer::ok(endpoint));
  auto config = read_text(h.sandbox().home() / ".openclaw" / "openclaw.json");
  ASSERT_TRUE(config);
  EXPECT_EQ(nlohmann::json::parse(*config)["mcp"]["servers"]["tasven-cli"]["url"], url);
}

}  // namespace
}  // namespace tasven::mcp
