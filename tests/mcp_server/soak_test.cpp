// Many sessions at once on one loopback server with the real handler: every session holds
// an open GET stream and a send_to_pane on a pane that never goes idle (the first waits for
// its answer, the others for their turn at the pane), while fresh sessions keep being answered. Deleting the sessions must end every stream and every
// pending call, and leave no descriptor and no task behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "mcp_server/http/http_transport.h"
#include "mcp_server/pane_fixture.h"

namespace tasven::mcp {
namespace {

namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr int kHeldSessions = 100;
constexpr int kFreshSessions = 50;
constexpr auto kStep = 10s;  // no single client step of this test takes anywhere near this

size_t open_descriptors() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

size_t settled_descriptors() {
  size_t last = open_descriptors();
  int unchanged = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; unchanged < 10 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(100ms);
    size_t now = open_descriptors();
    unchanged = now == last ? unchanged + 1 : 0;
    last = now;
  }
  return last;
}

// Waits for a client operation, failing instead of hanging when the server never answers.
template <class T>
T within_step(std::future<T> f) {
  if (f.wait_for(kStep) != std::future_status::ready) throw std::runtime_error("the server did not answer in time");
  return f.get();
}

// An HTTP/1.1 connection driven from the test thread; the operations run on the client's
// own io thread.
class Connection {
 public:
  Connection(asio::io_context& ctx, uint16_t port) : socket_(ctx), port_(port) {
    within_step(socket_.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), asio::use_future));
  }

  void send(bhttp::verb verb, const std::string& session_id, std::optional<json> body) {
    bhttp::request<bhttp::string_body> req{verb, "/mcp", 11};
    req.set(bhttp::field::host, "127.0.0.1:" + std::to_string(port_));
    req.set(bhttp::field::accept, "application/json, text/event-stream");
    if (!session_id.empty()) req.set("Mcp-Session-Id", session_id);
    if (body) {
      req.set(bhttp::field::content_type, "application/json");
      req.body() = body->dump();
    }
    req.prepare_payload();
    within_step(bhttp::async_write(socket_, req, asio::use_future));
  }

  // Reads the head of the next answer; its body follows through read_rest().
  const bhttp::response<bhttp::string_body>& read_head() {
    parser_.emplace();
    parser_->body_limit(boost::none);
    within_step(bhttp::async_read_header(socket_, buffer_, *parser_, asio::use_future));
    return parser_->get();
  }
  bhttp::response<bhttp::string_body> read_rest() {
    within_step(bhttp::async_read(socket_, buffer_, *parser_, asio::use_future));
    return parser_->release();
  }
  bhttp::response<bhttp::string_body> read_answer() {
    read_head();
    return read_rest();
  }

  void close() {
    boost::system::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

 private:
  tcp::socket socket_;
  uint16_t port_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::response_parser<bhttp::string_body>> parser_;
};

// The JSON-RPC answers in an event-stream body.
std::vector<json> events(const std::string& body) {
  std::vector<json> out;
  size_t at = 0;
  while ((at = body.find("data: ", at)) != std::string::npos) {
    size_t end = body.find('\n', at);
    out.push_back(json::parse(body.substr(at + 6, end - at - 6)));
    at = end;
  }
  return out;
}

json request(int id, const std::string& method, json params) {
  return json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", std::move(params)}};
}

// Initializes a session on `c`; gives its id.
std::string open_session(Connection& c) {
  c.send(bhttp::verb::post, "",
         request(1, "initialize",
                 {{"protocolVersion", "2024-11-05"},
                  {"capabilities", json::object()},
                  {"clientInfo", {{"name", "soak"}, {"version", "1"}}}}));
  auto res = c.read_answer();
  EXPECT_EQ(res.result(), bhttp::status::ok);
  std::string id(res["Mcp-Session-Id"]);
  c.send(bhttp::verb::post, id, json{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  EXPECT_EQ(c.read_answer().result(), bhttp::status::accepted);
  return id;
}

void delete_session(Connection& c, const std::string& id) {
  c.send(bhttp::verb::delete_, id, std::nullopt);
  EXPECT_EQ(c.read_answer().result(), bhttp::status::ok);
}

class Soak : public test::PaneFixture {
 protected:
  void SetUp() override {
    // pane-2 has printed nothing for an hour while "working": send_to_pane never sees it idle.
    put("tab-1::pane-1", test::make_session({}));
    put("tab-1::pane-2", test::make_session({.status = "working", .silent_for = 1h}, probe.writer()));
    for (int i = 0; i < 4; ++i) server_threads.emplace_back([this] { io.run(); });
    client_thread = std::thread([this] { client_ctx.run(); });

    TransportSettings settings;
    settings.keep_alive = 500ms;  // a trickle on every open stream throughout
    settings.blocking = &pool;
    auto started = within_step(asio::co_spawn(io, start(settings), asio::use_future));
    ASSERT_TRUE(*started) << started->error();
    port = (*started)->port;
  }
  // In an optional: a future needs a result it can make empty.
  asio::awaitable<std::optional<Expected<base::McpEndpoint>>> start(TransportSettings settings) {
    co_return co_await start_mcp_server_with(io, make_pane_handler_factory(std::string("tab-1::pane-1"), state), 0,
                                             false, settings);
  }
  void TearDown() override {
    client_work.reset();
    client_thread.join();
    server_work.reset();
    io.stop();
    for (auto& t : server_threads) t.join();
  }

  ::tasven::test::TempSandbox sandbox;
  test::PtyProbe probe;
  asio::io_context client_ctx;
  asio::executor_work_guard<asio::io_context::executor_type> client_work = asio::make_work_guard(client_ctx);
  asio::executor_work_guard<asio::io_context::executor_type> server_work = asio::make_work_guard(io);
  std::thread client_thread;
  std::vector<std::thread> server_threads;
  uint16_t port = 0;
};

struct Held {
  std::string id;
  std::unique_ptr<Connection> stream;   // the open GET
  std::unique_ptr<Connection> pending;  // the POST whose send_to_pane never finishes
};

// kHeldSessions sessions, each with an open GET stream and a send_to_pane on pane-2, whose
// first waits an hour for the pane to go idle and the others for their turn; returns once the
// first has typed its text.
std::vector<Held> hold_sessions(asio::io_context& client_ctx, uint16_t port, test::PtyProbe& probe) {
  std::vector<Held> held(kHeldSessions);
  for (int i = 0; i < kHeldSessions; ++i) {
    auto& h = held[static_cast<size_t>(i)];
    h.pending = std::make_unique<Connection>(client_ctx, port);
    h.id = open_session(*h.pending);
    h.stream = std::make_unique<Connection>(client_ctx, port);
    h.stream->send(bhttp::verb::get, h.id, std::nullopt);
    EXPECT_EQ(h.stream->read_head().result(), bhttp::status::ok);
    h.pending->send(bhttp::verb::post, h.id,
                    request(2, "tools/call",
                            {{"name", "send_to_pane"},
                             {"arguments", {{"id", "pane-2"}, {"text", "soak " + std::to_string(i)}, {"wait", true},
                                            {"timeout_sec", 3600}}}}));
    EXPECT_EQ(h.pending->read_head().result(), bhttp::status::ok);
  }
  // The first call has typed its text and submitted it; from here on it polls the pane.
  EXPECT_TRUE(probe.wait_for([](const std::string& s) { return std::count(s.begin(), s.end(), '\r') >= 1; }, 30s))
      << probe.seen();
  return held;
}

TEST_F(Soak, HeldSessionsAndPendingCallsLeaveNothingBehindOnceDeleted) {
  // One whole session first, so that whatever the server makes once (and keeps) exists
  // before the count is taken.
  {
    Connection c(client_ctx, port);
    std::string id = open_session(c);
    c.send(bhttp::verb::post, id, request(2, "tools/list", json::object()));
    c.read_answer();
    delete_session(c, id);
    c.close();
  }
  // Terminals of earlier tests in this process close on helper threads a moment after their
  // test; the count is taken once nothing has changed for a second.
  const size_t descriptors_before = settled_descriptors();
  const long state_users_before = state.use_count();

  std::vector<Held> held = hold_sessions(client_ctx, port, probe);
  ASSERT_FALSE(HasFailure());
  // Past the second-Enter check: the first call now sits in its idle-polling loop and the
  // others in the pane's queue, where they would stay for an hour.
  std::this_thread::sleep_for(2500ms);

  // Both ends of every held connection are open in this process: the count below means
  // something.
  EXPECT_GE(open_descriptors(), descriptors_before + 4 * kHeldSessions);

  std::vector<double> list_ms;
  for (int i = 0; i < kFreshSessions; ++i) {
    Connection c(client_ctx, port);
    std::string id = open_session(c);
    auto t0 = std::chrono::steady_clock::now();
    c.send(bhttp::verb::post, id, request(2, "tools/list", json::object()));
    auto res = c.read_answer();
    list_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    auto answers = events(res.body());
    ASSERT_EQ(answers.size(), 1u) << res.body();
    EXPECT_EQ(answers[0]["result"]["tools"].size(), 4u);
    delete_session(c, id);
    c.close();
  }
  double slowest = *std::max_element(list_ms.begin(), list_ms.end());
  std::printf("tools/list under load: slowest %.1f ms of %d\n", slowest, kFreshSessions);
  // The bound the servers promise their clients; typical answers take a few milliseconds.
  EXPECT_LT(slowest, 1000.0);

  Connection control(client_ctx, port);
  for (auto& h : held) delete_session(control, h.id);
  control.close();

  // Every stream ends cleanly: the GETs with the session, the POSTs with their call dropped
  // unanswered.
  for (auto& h : held) {
    SCOPED_TRACE(h.id);
    auto get = h.stream->read_rest();
    EXPECT_TRUE(events(get.body()).empty()) << get.body();
    auto post = h.pending->read_rest();
    EXPECT_TRUE(events(post.body()).empty()) << post.body();
    h.stream->close();
    h.pending->close();
  }

  // The server closes its side once it sees the client's, and the cancelled calls let go
  // of the server state they held.
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while ((open_descriptors() != descriptors_before || state.use_count() != state_users_before) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(open_descriptors(), descriptors_before);
  EXPECT_EQ(state.use_count(), state_users_before);
}

TEST_F(Soak, ClientsThatVanishWithoutDeletingLeaveNoDescriptorBehind) {
  // The same hundred sessions, but their clients drop both connections without a DELETE
  // (a killed agent does): the server must notice, cancel the pending calls and close its
  // side of every connection. The sessions themselves stay until deleted.
  {
    Connection c(client_ctx, port);
    std::string id = open_session(c);
    delete_session(c, id);
    c.close();
  }
  const size_t descriptors_before = settled_descriptors();
  const long state_users_before = state.use_count();

  std::vector<Held> held = hold_sessions(client_ctx, port, probe);
  ASSERT_FALSE(HasFailure());
  EXPECT_GE(open_descriptors(), descriptors_before + 4 * kHeldSessions);

  for (auto& h : held) {
    h.stream->close();
    h.pending->close();
  }
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (open_descriptors() != descriptors_before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  const size_t after_vanishing = open_descriptors();
  EXPECT_EQ(after_vanishing, descriptors_before);

  // Deleting the orphaned sessions then lets go of everything they held.
  Connection control(client_ctx, port);
  for (auto& h : held) delete_session(control, h.id);
  control.close();
  deadline = std::chrono::steady_clock::now() + 5s;
  while ((open_descriptors() != descriptors_before || state.use_count() != state_users_before) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(open_descriptors(), descriptors_before);
  EXPECT_EQ(state.use_count(), state_users_before);
  std::printf("vanished clients: %d sessions, %zu descriptors open before and %zu after the clients left\n",
              kHeldSessions, descriptors_before, after_vanishing);
}

}  // namespace
}  // namespace tasven::mcp
