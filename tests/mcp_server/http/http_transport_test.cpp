// The streamable-HTTP front of the MCP servers, spoken to over raw HTTP on loopback with a
// fake handler: status codes, event streams, sessions, cancellation and the endpoint file.
#include "mcp_server/http/http_transport.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "hooks/loopback_client.h"
#include "support/mcp_raw_client.h"
#include "mcp_server/http/http_sessions.h"
#include "support/temp_env.h"
#include "support/wait_until.h"
#include "platform/unique_fd.h"

namespace tasven::mcp {
namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

constexpr auto kDeadline = std::chrono::seconds(10);

// What the fake handler saw, for tests that wait for a call to start or to be cancelled.
class Observed {
 public:
  void add(std::set<std::string>& to, const std::string& tag) {
    std::lock_guard lock(m_);
    to.insert(tag);
    cv_.notify_all();
  }
  bool wait_for(std::set<std::string>& in, const std::string& tag) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, kDeadline, [&] { return in.count(tag) > 0; });
  }
  std::set<std::string> started, cancelled;
  std::mutex& mutex() { return m_; }

 private:
  std::mutex m_;
  std::condition_variable cv_;
};

// "echo" answers its params; "wait" waits params.ms and records when it starts and when
// it is cancelled; "tools/call" records its start as "tools/call <name>"; "big" records its
// start and answers params.bytes bytes; "fail" answers an error; "throw" throws; "peer"
// answers the port of the far end of the connection the call came from.
asio::awaitable<RpcOutcome> fake_handle(Observed* seen, std::string method, json params, CallOrigin origin) {
  if (method == "initialize")
    co_return json{{"protocolVersion", "2024-11-05"}, {"capabilities", {{"tools", json::object()}}}};
  if (method == "echo") co_return params;
  if (method == "peer") {
    sockaddr_in far{};
    socklen_t size = sizeof far;
    if (!origin.socket || ::getpeername(origin.socket->get(), reinterpret_cast<sockaddr*>(&far), &size) != 0)
      co_return RpcError{-32603, "no connection"};
    co_return json(ntohs(far.sin_port));
  }
  if (method == "tools/call") {
    seen->add(seen->started, "tools/call " + params.value("name", ""));
    co_return json::object();
  }
  if (method == "big") {
    seen->add(seen->started, params.value("tag", ""));
    co_return json(std::string(params.value("bytes", 0), 'b'));
  }
  if (method == "fail") co_return RpcError{-32601, "nope"};
  if (method == "throw") throw std::runtime_error("boom");
  if (method == "wait") {
    std::string tag = params.value("tag", "");
    asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(params.value("ms", 0)));
    seen->add(seen->started, tag);
    try {
      co_await timer.async_wait(asio::use_awaitable);
    } catch (const boost::system::system_error& e) {
      if (e.code() == asio::error::operation_aborted) seen->add(seen->cancelled, tag);
      throw;
    }
    co_return json{{"waited", tag}};
  }
  co_return RpcError{-32601, method};
}

HandlerFactory fake_factory(Observed* seen) {
  return [seen] {
    return RequestHandler(
        [seen](const std::string& method, const json& params, const CallOrigin& origin) {
          return fake_handle(seen, method, params, origin);
        });
  };
}

using StartResult = std::variant<std::string, base::McpEndpoint>;

asio::awaitable<StartResult> start_for_test(asio::io_context& io, HandlerFactory factory, uint16_t port,
                                            bool write_file, TransportSettings settings) {
  auto r = co_await start_mcp_server_with(io, std::move(factory), port, write_file, settings);
  if (!r) co_return StartResult(r.error());
  co_return StartResult(*r);
}

using test::RawClient;
using test::Req;
using test::Resp;
using test::rpc;

const std::string kInitialize = rpc(0, "initialize", {{"protocolVersion", "2025-06-18"}});

// A batch of `n` echo calls with ids 1 to n, or of `n` notifications.
std::string batch_of(int n, bool calls = true) {
  std::string body = "[";
  for (int i = 1; i <= n; ++i) {
    if (i > 1) body += ",";
    body += calls ? rpc(i, "echo", {{"i", i}}) : R"({"jsonrpc":"2.0","method":"notifications/x"})";
  }
  return body + "]";
}

// ---- The fixture -----------------------------------------------------------------------

class McpHttp : public testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
    settings_.keep_alive = std::chrono::milliseconds(200);
    settings_.ending = ending_;
    auto started = start(0, false);
    ASSERT_TRUE(std::holds_alternative<base::McpEndpoint>(started)) << std::get<std::string>(started);
    endpoint_ = std::get<base::McpEndpoint>(started);
  }
  void TearDown() override { stop_io(); }

  // From here on, no server writes a byte more: what a client reads was written before.
  void stop_io() {
    io_.stop();
    for (auto& t : threads_) t.join();
    threads_.clear();
  }

  StartResult start(uint16_t port, bool write_file) {
    auto fut = asio::co_spawn(io_, start_for_test(io_, fake_factory(&seen_), port, write_file, settings_),
                              asio::use_future);
    if (fut.wait_for(kDeadline) != std::future_status::ready) return StartResult("start did not finish");
    return fut.get();
  }

  uint16_t port() const { return endpoint_.port; }

  std::string initialize() {
    RawClient c(port());
    Resp r = c.exchange(Req{.body = kInitialize});
    EXPECT_EQ(r.status, 200) << r.body;
    return r.session_id;
  }

  std::shared_ptr<http::ServerEnding> ending_ = std::make_shared<http::ServerEnding>();
  TransportSettings settings_;
  Observed seen_;
  test::TempSandbox sandbox_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_{io_.get_executor()};
  std::vector<std::thread> threads_;
  base::McpEndpoint endpoint_;
};

struct StatusCase {
  const char* name;
  Req req;
  int status;
  std::string content_type;   // exact, or empty for no Content-Type
  std::string body_contains;  // empty: the body must be empty
  std::string allow = "";
};

TEST_F(McpHttp, AnswersEachRequestWithItsStatus) {
  const std::string sid = initialize();
  const std::string echo = rpc(1, "echo", {{"x", 1}});
  const std::string echo_answer = R"(data: {"jsonrpc":"2.0","id":1,"result":{"x":1}})";
  const std::string sse = "text/event-stream", js = "application/json";
  using H = std::vector<std::pair<std::string, std::string>>;
  const H with_sid{{"Mcp-Session-Id", "$SID"}};
  auto plus = [&](H more) {
    H h = with_sid;
    h.insert(h.end(), more.begin(), more.end());
    return h;
  };
  std::string deep(1000, '[');
  const std::vector<StatusCase> cases = {
      {"call on a session", {.body = echo, .headers = with_sid}, 200, sse, "event: message\n" + echo_answer + "\n\n"},
      {"batch of two calls",
       {.body = "[" + echo + "," + rpc(2, "echo", {{"y", 2}}) + "]", .headers = with_sid},
       200, sse, R"(data: {"jsonrpc":"2.0","id":2,"result":{"y":2}})"},
      {"error answer", {.body = rpc(3, "fail"), .headers = with_sid}, 200, sse,
       R"("error":{"code":-32601,"message":"nope"})"},
      {"throwing handler", {.body = rpc(4, "throw"), .headers = with_sid}, 200, sse,
       R"("error":{"code":-32603,"message":"Internal error: boom"})"},
      {"string id", {.body = R"({"jsonrpc":"2.0","id":"a","method":"echo"})", .headers = with_sid}, 200, sse,
       R"({"jsonrpc":"2.0","id":"a","result":null})"},
      {"notification only", {.body = R"({"jsonrpc":"2.0","method":"notifications/initialized"})", .headers = with_sid},
       202, "", ""},
      {"response only", {.body = R"({"jsonrpc":"2.0","id":9,"result":{}})", .headers = with_sid}, 202, "", ""},
      {"no session header", {.body = echo}, 400, js, "Mcp-Session-Id header is required"},
      {"unknown session", {.body = echo, .headers = {{"Mcp-Session-Id", "0123456789abcdef0123456789abcdef"}}}, 404, js,
       "Session not found"},
      {"GET without session", {.method = "GET"}, 400, js, "Mcp-Session-Id"},
      {"GET unknown session", {.method = "GET", .headers = {{"Mcp-Session-Id", "nope"}}}, 404, js, "Session not found"},
      {"DELETE without session", {.method = "DELETE"}, 400, js, "Mcp-Session-Id"},
      {"DELETE unknown session", {.method = "DELETE", .headers = {{"Mcp-Session-Id", "nope"}}}, 404, js, "not found"},
      {"PUT", {.method = "PUT", .body = echo, .headers = with_sid}, 405, js, "Method Not Allowed", "GET, POST, DELETE"},
      {"OPTIONS", {.method = "OPTIONS"}, 405, js, "Method Not Allowed", "GET, POST, DELETE"},
      {"root path", {.method = "GET", .target = "/"}, 404, "", ""},
      {"path sharing the prefix", {.target = "/mcpx", .body = echo, .headers = with_sid}, 404, "", ""},
      {"trailing slash", {.target = "/mcp/", .body = echo, .headers = with_sid}, 200, sse, echo_answer},
      {"path below /mcp with a query", {.target = "/mcp/x?y=1", .body = echo, .headers = with_sid}, 200, sse,
       echo_answer},
      {"foreign Host", {.body = echo, .headers = plus({{"Host", "evil.example:$PORT"}})}, 403, js, "Forbidden"},
      {"Host with another port", {.body = echo, .headers = plus({{"Host", "127.0.0.1:1"}})}, 403, js, "Forbidden"},
      {"Host without port", {.body = echo, .headers = plus({{"Host", "127.0.0.1"}})}, 403, js, "Forbidden"},
      {"no Host", {.body = echo, .headers = with_sid, .host = false}, 403, js, "Forbidden"},
      {"Host localhost", {.body = echo, .headers = plus({{"Host", "LocalHost:$PORT"}})}, 200, sse, echo_answer},
      {"Host [::1]", {.body = echo, .headers = plus({{"Host", "[::1]:$PORT"}})}, 200, sse, echo_answer},
      {"loopback Origin", {.body = echo, .headers = plus({{"Origin", "http://localhost:$PORT"}})}, 200, sse,
       echo_answer},
      {"foreign Origin", {.body = echo, .headers = plus({{"Origin", "http://evil.example"}})}, 403, js, "Forbidden"},
      {"https Origin", {.body = echo, .headers = plus({{"Origin", "https://127.0.0.1:$PORT"}})}, 403, js, "Forbidden"},
      {"null Origin", {.body = echo, .headers = plus({{"Origin", "null"}})}, 403, js, "Forbidden"},
      {"text/plain body", {.body = echo, .headers = plus({{"Content-Type", "text/plain"}})}, 415, js,
       "Unsupported Media Type"},
      {"no Content-Type", {.body = echo, .headers = with_sid, .content_type = false}, 415, js,
       "Unsupported Media Type"},
      {"Content-Type with charset",
       {.body = echo, .headers = plus({{"Content-Type", "Application/JSON; charset=utf-8"}})}, 200, sse, echo_answer},
      {"Accept text/html only", {.body = echo, .headers = plus({{"Accept", "text/html"}})}, 200, sse, echo_answer},
      {"Accept application/json only", {.body = echo, .headers = plus({{"Accept", "application/json"}})}, 200, sse,
       echo_answer},
      {"invalid JSON", {.body = "{\"jsonrpc\":", .headers = with_sid}, 400, js, R"("code":-32700)"},
      {"JSON nested too deep", {.body = deep, .headers = with_sid}, 400, js, R"("code":-32700)"},
      {"not JSON-RPC", {.body = R"({"jsonrpc":"2.0"})", .headers = with_sid}, 400, js, R"("code":-32600)"},
      {"empty batch", {.body = "[]", .headers = with_sid}, 400, js, R"("code":-32600)"},
      {"initialize in a batch", {.body = "[" + kInitialize + "," + echo + "]"}, 400, js, R"("code":-32600)"},
      {"body over the limit", {.body = "{", .headers = with_sid, .content_length = 5u << 20}, 413, js,
       "Payload Too Large"},
      {"batch of 32 calls", {.body = batch_of(32), .headers = with_sid}, 200, sse, R"("id":32,"result")"},
      {"batch of 33 calls", {.body = batch_of(33), .headers = with_sid}, 400, js,
       R"({"code":-32600,"message":"Invalid Request: a batch holds at most 32 messages"})"},
      {"batch of 33 notifications", {.body = batch_of(33, false), .headers = with_sid}, 400, js,
       R"("code":-32600)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    Resp r = client.exchange(c.req, sid);
    EXPECT_EQ(r.status, c.status) << r.body;
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(r.allow, c.allow);
    if (c.body_contains.empty())
      EXPECT_EQ(r.body, "");
    else
      EXPECT_NE(r.body.find(c.body_contains), std::string::npos) << r.body;
  }
}

TEST_F(McpHttp, InitializeHandsOutDistinctUnguessableSessionIds) {
  RawClient c(port());
  c.send(Req{.body = kInitialize});
  Resp first = c.read_head();
  EXPECT_EQ(first.content_type, "text/event-stream");
  std::string body = c.read_rest();
  EXPECT_NE(body.find(R"("protocolVersion":"2024-11-05")"), std::string::npos) << body;
  std::string second = initialize();
  for (const std::string& id : {first.session_id, second}) {
    EXPECT_EQ(id.size(), 32u) << id;
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  }
  EXPECT_NE(first.session_id, second);
  // Both stay usable.
  for (const std::string& id : {first.session_id, second}) {
    Resp r = c.exchange(Req{.body = rpc(1, "echo"), .headers = {{"Mcp-Session-Id", id}}});
    EXPECT_EQ(r.status, 200);
  }
}

// Several requests on one connection, including an event stream, which must end with its
// last chunk so that the next answer is not read as part of it; then two requests sent in
// one write while the first is being answered.
// A tool that asks the kernel who called needs the connection the call came on, whichever of a
// session's connections that is.
TEST_F(McpHttp, EachCallKnowsTheConnectionItCameOn) {
  const std::string sid = initialize();
  for (int i = 0; i < 2; ++i) {
    RawClient c(port());
    for (int call = 1; call <= 2; ++call) {
      Resp r = c.exchange(Req{.body = rpc(call, "peer", json::object()), .headers = {{"Mcp-Session-Id", sid}}});
      EXPECT_NE(r.body.find(R"("result":)" + std::to_string(c.local_port())), std::string::npos) << r.body;
    }
  }
}

TEST_F(McpHttp, KeepsTheConnectionAcrossRequests) {
  std::string sid = initialize();
  RawClient c(port());
  Resp a = c.exchange(Req{.body = rpc(1, "echo", {{"n", 1}}), .headers = {{"Mcp-Session-Id", sid}}});
  EXPECT_EQ(a.status, 200);
  Resp b = c.exchange(Req{.body = R"({"jsonrpc":"2.0","method":"notifications/x"})", .headers = {{"Mcp-Session-Id", sid}}});
  EXPECT_EQ(b.status, 202);
  Resp d = c.exchange(Req{.method = "GET", .target = "/elsewhere"});
  EXPECT_EQ(d.status, 404);

  Req slow{.body = rpc(2, "wait", {{"ms", 300}, {"tag", "pipelined"}}), .headers = {{"Mcp-Session-Id", sid}}};
  Req quick{.body = rpc(3, "echo", {{"n", 3}}), .headers = {{"Mcp-Session-Id", sid}}};
  c.send_raw(c.raw(slow, sid) + c.raw(quick, sid));
  EXPECT_EQ(c.read_head().status, 200);
  EXPECT_NE(c.read_rest().find(R"("result":{"waited":"pipelined"})"), std::string::npos);
  EXPECT_EQ(c.read_head().status, 200);
  EXPECT_NE(c.read_rest().find(R"("result":{"n":3})"), std::string::npos);
  EXPECT_TRUE(seen_.cancelled.empty());
}

TEST_F(McpHttp, AClientThatStopsSendingAfterItsRequestIsAnsweredAndDisconnected) {
  // Fault: when a call's answer was ready in the same turn in which the server saw the
  // client's end of sending, the answer won, and the server went back to waiting for a next
  // request that could never come (the socket reports the end only once): the connection
  // stayed open until the two-minute request timeout, and a client reading to the end
  // waited that long. The race is narrow; each round gives it a chance.
  const std::string sid = initialize();
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    RawClient c(port());
    c.send(Req{.body = rpc(1, "wait", {{"ms", round % 3}, {"tag", "half-" + std::to_string(round)}}),
               .headers = {{"Mcp-Session-Id", sid}}});
    c.half_close();
    std::string got;
    ASSERT_TRUE(c.read_to_end(got)) << "the server kept the connection open; it sent: " << got;
    EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  }
}

TEST_F(McpHttp, CommentsKeepAPendingStreamAliveAndACancelledCallEndsIt) {
  std::string sid = initialize();
  RawClient c(port());
  c.send(Req{.body = rpc(7, "wait", {{"ms", 60000}, {"tag", "w"}}), .headers = {{"Mcp-Session-Id", sid}}});
  Resp head = c.read_head();
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.session_id, sid);
  // The fixture's interval is 200 ms; the call waits a minute.
  c.read_until(": keep-alive\n\n", 2);
  ASSERT_TRUE(seen_.wait_for(seen_.started, "w"));

  RawClient other(port());
  Resp cancel = other.exchange(
      Req{.body = R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":7}})",
          .headers = {{"Mcp-Session-Id", sid}}});
  EXPECT_EQ(cancel.status, 202);
  std::string body = c.read_rest();
  EXPECT_TRUE(seen_.wait_for(seen_.cancelled, "w"));
  // A cancelled request gets no answer; the stream simply ends.
  EXPECT_EQ(body.find("event: message"), std::string::npos) << body;
}

TEST_F(McpHttp, DeleteEndsTheSessionItsCallsAndItsStreams) {
  std::string sid = initialize();
  RawClient listener(port());
  listener.send(Req{.method = "GET", .headers = {{"Mcp-Session-Id", sid}}});
  Resp get = listener.read_head();
  EXPECT_EQ(get.status, 200);
  EXPECT_EQ(get.content_type, "text/event-stream");
  listener.read_until(": keep-alive\n\n");

  RawClient caller(port());
  caller.send(Req{.body = rpc(1, "wait", {{"ms", 60000}, {"tag", "d"}}), .headers = {{"Mcp-Session-Id", sid}}});
  EXPECT_EQ(caller.read_head().status, 200);
  ASSERT_TRUE(seen_.wait_for(seen_.started, "d"));

  RawClient deleter(port());
  EXPECT_EQ(deleter.exchange(Req{.method = "DELETE", .headers = {{"Mcp-Session-Id", sid}}}).status, 200);
  EXPECT_TRUE(seen_.wait_for(seen_.cancelled, "d"));
  EXPECT_EQ(caller.read_rest().find("event: message"), std::string::npos);
  listener.read_rest();

  Resp after = deleter.exchange(Req{.body = rpc(2, "echo"), .headers = {{"Mcp-Session-Id", sid}}});
  EXPECT_EQ(after.status, 404);
  EXPECT_EQ(deleter.exchange(Req{.method = "DELETE", .headers = {{"Mcp-Session-Id", sid}}}).status, 404);
}

TEST_F(McpHttp, AClientThatGoesAwayHasItsCallsCancelled) {
  std::string sid = initialize();
  RawClient c(port());
  c.send(Req{.body = rpc(1, "wait", {{"ms", 60000}, {"tag", "gone"}}), .headers = {{"Mcp-Session-Id", sid}}});
  EXPECT_EQ(c.read_head().status, 200);
  ASSERT_TRUE(seen_.wait_for(seen_.started, "gone"));
  c.close();
  EXPECT_TRUE(seen_.wait_for(seen_.cancelled, "gone"));
  // The session itself lives on.
  RawClient again(port());
  EXPECT_EQ(again.exchange(Req{.body = rpc(2, "echo"), .headers = {{"Mcp-Session-Id", sid}}}).status, 200);
}

// The answer every call gets once the program is ending, as its stream carries it.
std::string ending_answer(int id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"error":{"code":-32000,"message":"Tasven CLI is shutting down; the call was not finished"}})";
}

// A call waiting for another agent had its stream cut without an answer when the program
// ended, and its client waited minutes for the program that was gone. Every call in flight on
// every server, a call of a batch not yet started, and a call that arrives during the ending are
// answered with the ending's error, written before the program may go (the test then stops
// every server thread, as the process's exit does, and only reads).
TEST_F(McpHttp, TheEndingAnswersEveryCallOnEveryServerBeforeTheProgramGoes) {
  auto second = start(0, false);
  ASSERT_TRUE(std::holds_alternative<base::McpEndpoint>(second)) << std::get<std::string>(second);
  const uint16_t other_port = std::get<base::McpEndpoint>(second).port;
  const std::string sid = initialize();
  RawClient c2(other_port);
  Resp init2 = c2.exchange(Req{.body = kInitialize});
  ASSERT_EQ(init2.status, 200) << init2.body;
  const std::string sid2 = init2.session_id;

  // A session's own event stream stays open: it must not hold up the ending.
  RawClient listener(port());
  listener.send(Req{.method = "GET", .headers = {{"Mcp-Session-Id", sid}}});
  ASSERT_EQ(listener.read_head().status, 200);
  RawClient c(port());
  c.send(Req{.body = "[" + rpc(7, "wait", {{"ms", 60000}, {"tag", "one"}}) + "," +
                     rpc(8, "tools/call", {{"name", "queued"}}) + "]",
             .headers = {{"Mcp-Session-Id", sid}}});
  ASSERT_EQ(c.read_head().status, 200);
  c2.send(Req{.body = rpc(3, "wait", {{"ms", 60000}, {"tag", "two"}}), .headers = {{"Mcp-Session-Id", sid2}}});
  ASSERT_EQ(c2.read_head().status, 200);
  ASSERT_TRUE(seen_.wait_for(seen_.started, "one"));
  ASSERT_TRUE(seen_.wait_for(seen_.started, "two"));

  ending_->begin();
  EXPECT_TRUE(seen_.wait_for(seen_.cancelled, "one"));
  EXPECT_TRUE(seen_.wait_for(seen_.cancelled, "two"));
  RawClient late(other_port);
  Resp refused = late.exchange(Req{.body = rpc(4, "tools/call", {{"name", "late"}}), .headers = {{"Mcp-Session-Id", sid2}}});
  EXPECT_EQ(refused.status, 200);
  EXPECT_NE(refused.body.find(ending_answer(4)), std::string::npos) << refused.body;
  EXPECT_TRUE(ending_->wait_written(std::chrono::steady_clock::now() + kDeadline));
  stop_io();

  const std::string first = c.read_rest(), other = c2.read_rest();
  EXPECT_NE(first.find(ending_answer(7)), std::string::npos) << first;
  EXPECT_NE(first.find(ending_answer(8)), std::string::npos) << first;
  EXPECT_NE(other.find(ending_answer(3)), std::string::npos) << other;
  std::lock_guard lock(seen_.mutex());
  EXPECT_EQ(seen_.started.count("tools/call queued"), 0u);
  EXPECT_EQ(seen_.started.count("tools/call late"), 0u);
}

// The program waits for the ending's answers only so long: a client that reads nothing of an
// answer that fills its connection must not keep it.
TEST_F(McpHttp, AClientThatReadsNothingHoldsTheEndingOnlyToItsLimit) {
  const std::string sid = initialize();
  RawClient c(port());
  c.send(Req{.body = rpc(1, "big", {{"bytes", 32 << 20}, {"tag", "unread"}}), .headers = {{"Mcp-Session-Id", sid}}});
  ASSERT_TRUE(seen_.wait_for(seen_.started, "unread"));
  ending_->begin();
  const auto limit = std::chrono::milliseconds(300);
  const auto from = std::chrono::steady_clock::now();
  EXPECT_FALSE(ending_->wait_written(from + limit));
  EXPECT_LT(std::chrono::steady_clock::now() - from, kDeadline);
}

TEST_F(McpHttp, ATooLargeBodyClosesTheConnection) {
  std::string sid = initialize();
  RawClient c(port());
  Resp r = c.exchange(Req{.body = "{", .headers = {{"Mcp-Session-Id", sid}}, .content_length = 5u << 20}, sid);
  EXPECT_EQ(r.status, 413);
  EXPECT_TRUE(c.closed_by_server());
}

TEST_F(McpHttp, WritesTheEndpointFileAndFallsBackFromATakenPort) {
  // The fixture's server holds its port, so asking for it again must fall back silently.
  auto started = start(port(), true);
  ASSERT_TRUE(std::holds_alternative<base::McpEndpoint>(started)) << std::get<std::string>(started);
  auto ep = std::get<base::McpEndpoint>(started);
  EXPECT_NE(ep.port, port());
  EXPECT_NE(ep.port, 0);
  EXPECT_EQ(ep.url, "http://127.0.0.1:" + std::to_string(ep.port) + "/mcp");
  EXPECT_EQ(ep.pid, static_cast<uint32_t>(::getpid()));
  EXPECT_GT(ep.started_at, 1600000000u);

  std::string expected = "{\n  \"url\": \"" + ep.url + "\",\n  \"port\": " + std::to_string(ep.port) +
                         ",\n  \"pid\": " + std::to_string(ep.pid) + ",\n  \"started_at\": " +
                         std::to_string(ep.started_at) + "\n}";
  EXPECT_EQ(test::read_text(sandbox_.home() / ".tasven-cli" / "mcp-endpoint.json"), expected);
  EXPECT_EQ(serialize_mcp_endpoint(ep, true), expected);
  EXPECT_EQ(serialize_mcp_endpoint(ep, false), "{\"url\":\"" + ep.url + "\",\"port\":" + std::to_string(ep.port) +
                                                   ",\"pid\":" + std::to_string(ep.pid) +
                                                   ",\"started_at\":" + std::to_string(ep.started_at) + "}");
  // The new server answers too.
  RawClient c(ep.port);
  EXPECT_EQ(c.exchange(Req{.body = kInitialize}).status, 200);
}

TEST_F(McpHttp, AFailedEndpointWriteFailsTheStart) {
  // A plain file where the program folder should be.
  test::write_text(sandbox_.home() / ".tasven-cli", "not a folder");
  auto started = start(0, true);
  ASSERT_TRUE(std::holds_alternative<std::string>(started));
  EXPECT_FALSE(std::get<std::string>(started).empty());
}

TEST_F(McpHttp, ARequestSentAsANotificationIsNotRun) {
  // Fault: a call without an id ran, unanswered and untracked: neither a DELETE of the
  // session nor the client leaving could stop it.
  const std::string sid = initialize();
  RawClient c(port());
  const std::string note = R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"send_to_pane"}})";
  EXPECT_EQ(c.exchange(Req{.body = note, .headers = {{"Mcp-Session-Id", sid}}}).status, 202);
  const std::string in_batch = R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"read_pane"}})";
  Resp r = c.exchange(Req{.body = "[" + in_batch + "," + rpc(1, "echo", {{"n", 1}}) + "]",
                          .headers = {{"Mcp-Session-Id", sid}}});
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find(R"("result":{"n":1})"), std::string::npos) << r.body;
  // The answers above come after the notifications were handled on the same strand, where
  // a run call would have recorded its start before its first wait.
  EXPECT_TRUE(seen_.started.empty());
}

TEST_F(McpHttp, ANewConnectionGetsLittleTimeForItsFirstRequestOnly) {
  settings_.first_request_timeout = std::chrono::milliseconds(300);
  auto started = start(0, false);
  ASSERT_TRUE(std::holds_alternative<base::McpEndpoint>(started)) << std::get<std::string>(started);
  const uint16_t quick = std::get<base::McpEndpoint>(started).port;

  RawClient silent(quick);
  std::string got;
  ASSERT_TRUE(silent.read_to_end(got)) << "a connection that sent nothing was kept open";
  EXPECT_EQ(got, "");

  RawClient talking(quick);
  Resp first = talking.exchange(Req{.body = kInitialize});
  ASSERT_EQ(first.status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  Resp later = talking.exchange(Req{.body = rpc(1, "echo"), .headers = {{"Mcp-Session-Id", first.session_id}}});
  EXPECT_EQ(later.status, 200);
}

TEST_F(McpHttp, RefusesConnectionsPastTheCap) {
  // Fault: connections were neither capped nor timed out early, so a client holding about a
  // thousand idle ones took every descriptor the program had.
  std::vector<std::unique_ptr<platform::UniqueFd>> held;
  for (int i = 0; i < 256; ++i) held.push_back(std::make_unique<platform::UniqueFd>(test::loopback_connect(port())));
  const Req closing{.body = kInitialize, .headers = {{"Connection", "close"}}};
  {
    RawClient extra(port());
    extra.send(closing);
    std::string got;
    EXPECT_TRUE(extra.read_to_end(got));
    EXPECT_EQ(got, "") << "the 257th connection was served";
  }
  // Once the server has seen one of them go, a new client is served again.
  held.pop_back();
  std::string got;
  EXPECT_TRUE(test::wait_until(
      [&] {
        RawClient again(port());
        again.send(closing);
        got.clear();
        return again.read_to_end(got) && !got.empty();
      },
      kDeadline));
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
}

// A pane's server ends with its pane: from the stop on its port refuses connections; one the
// client still holds is served until the client leaves.
TEST_F(McpHttp, AStoppedServerRefusesNewConnectionsAndServesTheOpenOnes) {
  using Started = std::variant<std::string, base::StartedServer>;
  auto start_stoppable = [this]() -> asio::awaitable<Started> {
    auto r = co_await start_stoppable_mcp_server_with(io_, fake_factory(&seen_), 0, false, settings_);
    if (!r) co_return Started(r.error());
    co_return Started(std::move(*r));
  };
  auto fut = asio::co_spawn(io_, start_stoppable(), asio::use_future);
  ASSERT_EQ(fut.wait_for(kDeadline), std::future_status::ready);
  Started result = fut.get();
  ASSERT_TRUE(std::holds_alternative<base::StartedServer>(result)) << std::get<std::string>(result);
  auto* started = &std::get<base::StartedServer>(result);
  const uint16_t stopped_port = started->endpoint.port;
  RawClient open(stopped_port);
  Resp first = open.exchange(Req{.body = kInitialize});
  ASSERT_EQ(first.status, 200) << first.body;

  started->stop();
  auto refused = [&] {
    const int fd = test::connect_loopback_raw(stopped_port, 5);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == ECONNREFUSED;
  };
  EXPECT_TRUE(test::wait_until(refused, kDeadline));
  Resp later = open.exchange(Req{.body = rpc(1, "echo"), .headers = {{"Mcp-Session-Id", first.session_id}}});
  EXPECT_EQ(later.status, 200) << later.body;
  // Stopping again, or after the server's loop has ended, does nothing.
  started->stop();
  // The fixture's own server, started without a stop, still serves.
  EXPECT_FALSE(initialize().empty());
}

TEST_F(McpHttp, ABatchWaitsForTheClientToReadItsAnswers) {
  // Fault: every call of a batch ran at once and queued its answer, whether or not the
  // client read anything: a batch of big answers sent by a client that reads nothing
  // grew the program by gigabytes.
  settings_.answer_budget = 1u << 20;
  auto started = start(0, false);
  ASSERT_TRUE(std::holds_alternative<base::McpEndpoint>(started)) << std::get<std::string>(started);
  endpoint_ = std::get<base::McpEndpoint>(started);
  const std::string sid = initialize();

  constexpr int kCalls = 24;
  constexpr int kBytes = 1 << 20;  // more in all than the socket buffers on both sides hold
  std::string body = "[";
  for (int i = 0; i < kCalls; ++i) {
    if (i) body += ",";
    body += rpc(i, "big", {{"bytes", kBytes}, {"tag", std::to_string(i)}});
  }
  body += "]";
  RawClient reader(port());
  reader.send(Req{.body = body, .headers = {{"Mcp-Session-Id", sid}}});
  // The client reads nothing: the calls stop once the unread answers reach the budget.
  auto started_count = [&] {
    std::lock_guard lock(seen_.mutex());
    return seen_.started.size();
  };
  // Stopped: no call has started for two seconds (each takes a few milliseconds, a few
  // hundred on a slow checked build).
  size_t seen_started = 0;
  auto changed_at = std::chrono::steady_clock::now();
  for (auto give_up = changed_at + std::chrono::seconds(60);
       std::chrono::steady_clock::now() - changed_at < std::chrono::seconds(2) &&
       std::chrono::steady_clock::now() < give_up;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (size_t now = started_count(); now != seen_started) {
      seen_started = now;
      changed_at = std::chrono::steady_clock::now();
    }
  }
  EXPECT_LT(started_count(), static_cast<size_t>(kCalls));
  // Reading lets the rest run; every answer arrives.
  EXPECT_EQ(reader.read_head().status, 200);
  std::string all = reader.read_rest();
  for (int i = 0; i < kCalls; ++i) EXPECT_NE(all.find(R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + ","), std::string::npos) << i;
  EXPECT_EQ(started_count(), static_cast<size_t>(kCalls));
}

TEST(McpSessions, EndsTheOldestIdleSessionAtTheCapAndExpiresIdleOnes) {
  // Fault: sessions never ended unless their client deleted them, and there was no cap.
  auto now = http::SessionClock::now();
  http::SessionLimits limits{3, std::chrono::hours(1), [&now] { return now; }};
  auto factory = [] {
    return RequestHandler(
        [](const std::string&, const json&, const CallOrigin&) -> asio::awaitable<RpcOutcome> { co_return json(); });
  };
  http::SessionStore store(factory, limits);
  struct Busy final : http::Cancellable {
    void cancel() override {}
  };
  auto a = store.create(), b = store.create();
  now += std::chrono::minutes(1);
  auto c = store.create();
  ASSERT_TRUE(a && b && c);
  now += std::chrono::minutes(1);
  ASSERT_EQ(store.find(a->id()), a);  // a request makes `a` the most recently used
  auto busy = std::make_shared<Busy>();
  ASSERT_TRUE(b->add_stream(busy));  // `b` is older but has an open stream

  auto d = store.create();
  ASSERT_TRUE(d);
  EXPECT_EQ(store.size(), 3u);
  EXPECT_TRUE(c->ended());  // the one idle the longest
  EXPECT_EQ(store.find(c->id()), nullptr);
  EXPECT_FALSE(a->ended());
  EXPECT_FALSE(b->ended());

  // Every session at the cap busy: none is ended for a new one.
  ASSERT_TRUE(a->add_stream(busy));
  ASSERT_TRUE(d->add_stream(busy));
  bool full = false;
  EXPECT_EQ(store.create(&full), nullptr);
  EXPECT_TRUE(full);

  // An hour without requests ends an idle session (on its next use) but never a busy one.
  d->remove_stream(busy.get());
  now += std::chrono::hours(1);
  EXPECT_EQ(store.find(d->id()), nullptr);
  EXPECT_TRUE(d->ended());
  EXPECT_EQ(store.find(a->id()), a);
  EXPECT_EQ(store.find(b->id()), b);
  // ... or when a new session is made.
  a->remove_stream(busy.get());
  now += std::chrono::hours(1);
  EXPECT_TRUE(store.create());
  EXPECT_TRUE(a->ended());
  EXPECT_EQ(store.size(), 2u);
}

TEST(McpState, PathIsInTheProgramFolder) {
  test::TempSandbox sandbox;
  EXPECT_EQ(mcp_state_path(), sandbox.home() / ".tasven-cli" / "mcp-state.json");
}

}  // namespace
}  // namespace tasven::mcp
