// WebSocket terminals against a stand-in ttyd server on loopback (ttyd itself is not
// packaged for Debian 12): the session's events as the page receives them, and what
// reaches the server.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "support/fake_shell.h"
#include "support/session_events.h"
#include "support/stderr_capture.h"
#include "support/temp_env.h"
#include "support/wait_until.h"
#include "support/queued_input.h"
#include "terminal/commands.h"
#include "terminal/launcher.h"
#include "terminal/ttyd_protocol.h"
#include "terminal/ws_session.h"

namespace tasven::terminal {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using nlohmann::json;
using namespace std::chrono_literals;

// A server on 127.0.0.1 that answers one connection at a time on its own thread, in one of
// these ways.
enum class Mode {
  Ttyd,       // the ttyd protocol: echoes input; "exit\r" ends normally, "drop\r" cuts the
              // connection, "flood\r" sends kFlood bytes of output at once
  PlainHttp,  // a web server: a page for every request
  OtherWs,    // a WebSocket server that takes no "tty" subprotocol
};

constexpr size_t kFlood = 24u << 20;
constexpr size_t kFloodBlock = 64u << 10;

// Accepts connections on 127.0.0.1 (port 0) one at a time on its own thread and hands each
// to `answer`; the socket closes when `answer` returns or throws (the client went away).
class LoopbackServer {
 public:
  explicit LoopbackServer(std::function<void(tcp::socket&)> answer) : answer_(std::move(answer)) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    beast::error_code ignored;
    {
      // A blocked read or accept wakes on a shut-down socket or a new connection, not on a
      // close from another thread.
      std::lock_guard lock(m_);
      if (current_) current_->shutdown(tcp::socket::shutdown_both, ignored);
    }
    tcp::socket wake(io_);
    wake.connect({asio::ip::make_address("127.0.0.1"), port()}, ignored);
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  bool stopping() const { return stopping_.load(); }

 private:
  void serve() {
    while (!stopping_) {
      tcp::socket socket(io_);
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec || stopping_) return;
      {
        std::lock_guard lock(m_);
        current_ = &socket;
      }
      try {
        answer_(socket);
      } catch (const std::exception&) {
      }
      std::lock_guard lock(m_);
      current_ = nullptr;
    }
  }

  std::function<void(tcp::socket&)> answer_;
  asio::io_context io_;
  tcp::acceptor acceptor_{io_};
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  std::mutex m_;
  tcp::socket* current_ = nullptr;
};

class StandIn {
 public:
  explicit StandIn(Mode mode, std::string credential = "") : mode_(mode), credential_(std::move(credential)) {}

  uint16_t port() const { return server_.port(); }
  // The client's messages in order, the opening one first.
  std::vector<std::string> received() const {
    std::lock_guard lock(m_);
    return received_;
  }
  std::string authorization() const {
    std::lock_guard lock(m_);
    return authorization_;
  }
  std::optional<uint16_t> close_code() const {
    std::lock_guard lock(m_);
    return close_code_;
  }
  size_t flooded() const { return flooded_.load(); }
  bool has(const std::string& message) const {
    auto all = received();
    return std::find(all.begin(), all.end(), message) != all.end();
  }

 private:
  void answer(tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request);
    if (mode_ == Mode::PlainHttp) {
      http::response<http::string_body> page{http::status::ok, request.version()};
      page.set(http::field::content_type, "text/html");
      page.body() = "<html><body>hello</body></html>";
      page.prepare_payload();
      http::write(socket, page);
      return;
    }
    {
      std::lock_guard lock(m_);
      authorization_ = std::string(request[http::field::authorization]);
    }
    if (!credential_.empty() && request[http::field::authorization] != "Basic " + credential_) {
      http::response<http::string_body> refused{http::status::unauthorized, request.version()};
      refused.prepare_payload();
      http::write(socket, refused);
      return;
    }
    websocket::stream<tcp::socket&> ws(socket);
    if (mode_ == Mode::Ttyd) {
      ws.set_option(websocket::stream_base::decorator(
          [](websocket::response_type& r) { r.set(http::field::sec_websocket_protocol, "tty"); }));
    }
    ws.accept(request);
    ws.binary(true);
    ws.write(asio::buffer(std::string("1bash (stand-in)")));
    ws.write(asio::buffer(std::string("2{}")));
    for (;;) {
      beast::flat_buffer in;
      beast::error_code ec;
      ws.read(in, ec);
      if (ec) {
        std::lock_guard lock(m_);
        if (ec == websocket::error::closed) close_code_ = ws.reason().code;
        return;
      }
      std::string message = beast::buffers_to_string(in.data());
      {
        std::lock_guard lock(m_);
        received_.push_back(message);
      }
      if (message == "0exit\r") {
        ws.write(asio::buffer(std::string("0bye\r\n")));
        ws.close(websocket::close_code::normal);
        return;
      }
      if (message == "0drop\r") return;  // the socket closes without a closing handshake
      if (message == "0flood\r") {
        for (size_t sent = 0; sent < kFlood; sent += kFloodBlock) {
          std::string block = "0" + std::string(kFloodBlock, static_cast<char>('a' + (sent / kFloodBlock) % 26));
          ws.write(asio::buffer(block));
          flooded_ += kFloodBlock;
        }
      } else if (message.front() == '0') {
        ws.write(asio::buffer(message));  // the echo of a terminal in cooked mode
      }
    }
  }

  const Mode mode_;
  const std::string credential_;
  std::atomic<size_t> flooded_{0};
  mutable std::mutex m_;
  std::vector<std::string> received_;
  std::string authorization_;
  std::optional<uint16_t> close_code_;
  // Last: its thread runs answer, which uses everything above.
  LoopbackServer server_{[this](tcp::socket& socket) { answer(socket); }};
};

class WsSession : public ::testing::Test {
 protected:
  void TearDown() override {
    app->hold_room(false);
    if (auto sessions = map->lock())
      for (auto& [id, s] : **sessions) s->close_signal.send();
    for (const auto& id : started_) EXPECT_TRUE(wait_until([&] { return ended(id); })) << id;
  }

  Status start(const std::string& id, const json& data) {
    LaunchRequest r{id, "remote", data.dump(), 80, 24, "dark", "en", std::nullopt};
    Status s = start_terminal_session(app, state, map, r, std::nullopt);
    if (s) started_.push_back(id);
    return s;
  }
  static json target(const StandIn& server) {
    return {{"protocol", "ws"}, {"host", "127.0.0.1"}, {"port", server.port()}, {"username", "root"}, {"password", ""}};
  }

  std::vector<std::pair<std::string, json>> events(const std::string& id) const { return test::session_events(*app, id); }
  std::string output(const std::string& id) const { return test::session_output(*app, id); }
  std::optional<json> first(const std::string& id, const std::string& event) const {
    return test::first_session_event(*app, id, event);
  }
  bool ended(const std::string& id) const { return first(id, "vado-terminal-status").has_value(); }
  bool in_map(const std::string& id) {
    auto sessions = map->lock();
    return sessions && (*sessions)->count(id) > 0;
  }
  template <class P>
  bool wait_until(P pred) {
    return test::wait_until(pred, 15s);
  }

  test::TempSandbox sandbox;
  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
  base::AppState state;
  SessionMapHandle map = state.session_map;
  std::vector<std::string> started_;
};

TEST_F(WsSession, RunsLikeATerminalSessionUntilTheServerEndsIt) {
  StandIn server(Mode::Ttyd);
  ASSERT_TRUE(start("ws-1", target(server)));
  EXPECT_TRUE(in_map("ws-1"));

  // The server learns the window size from the opening message, at least 120 x 24.
  ASSERT_TRUE(wait_until([&] { return !server.received().empty(); }));
  EXPECT_EQ(json::parse(server.received().front()), json::parse(R"({"AuthToken":"","columns":120,"rows":24})"));
  EXPECT_EQ(server.authorization(), "");

  ASSERT_TRUE(test::write_queued(map, "ws-1", "echo h\u00e9llo\r"));
  ASSERT_TRUE(wait_until([&] { return output("ws-1").find("echo h\u00e9llo\r") != std::string::npos; }))
      << output("ws-1");
  // The title and the preferences are the server's page's business, never output.
  EXPECT_EQ(output("ws-1").find("stand-in"), std::string::npos);

  ASSERT_TRUE(terminal_resize(map, "ws-1", 100, 30));
  ASSERT_TRUE(wait_until([&] { return server.has(R"(1{"columns":100,"rows":30})"); }));

  ASSERT_TRUE(test::write_queued(map, "ws-1", "exit\r"));
  ASSERT_TRUE(wait_until([&] { return first("ws-1", "vado-terminal-exit").has_value(); }));
  ASSERT_TRUE(wait_until([&] { return ended("ws-1"); }));
  EXPECT_NE(output("ws-1").find("bye\r\n"), std::string::npos);
  EXPECT_EQ(*first("ws-1", "vado-terminal-exit"), json::parse(R"({"id":"ws-1","exit_code":0})"));
  EXPECT_EQ(*first("ws-1", "vado-terminal-status"), json::parse(R"({"id":"ws-1","running":false,"exit_code":null})"));
  EXPECT_FALSE(in_map("ws-1"));
  EXPECT_FALSE(test::write_queued(map, "ws-1", "x"));
}

TEST_F(WsSession, AConnectionCutByTheFarSideEndsTheSessionWithoutAStatus) {
  StandIn server(Mode::Ttyd);
  ASSERT_TRUE(start("ws-cut", target(server)));
  ASSERT_TRUE(test::write_queued(map, "ws-cut", "drop\r"));
  ASSERT_TRUE(wait_until([&] { return ended("ws-cut") && first("ws-cut", "vado-terminal-exit"); }));
  EXPECT_EQ(*first("ws-cut", "vado-terminal-exit"), json::parse(R"({"id":"ws-cut","exit_code":-1})"));
}

TEST_F(WsSession, KillClosesTheConnectionNormally) {
  StandIn server(Mode::Ttyd);
  ASSERT_TRUE(start("ws-kill", target(server)));
  ASSERT_TRUE(terminal_kill(map, "ws-kill"));
  ASSERT_TRUE(wait_until([&] { return ended("ws-kill"); }));
  ASSERT_TRUE(wait_until([&] { return server.close_code().has_value(); }));
  EXPECT_EQ(*server.close_code(), websocket::close_code::normal);
  EXPECT_FALSE(first("ws-kill", "vado-terminal-exit").has_value());
}

TEST_F(WsSession, ARestartUnderTheSameIdClosesTheOldConnection) {
  StandIn first_server(Mode::Ttyd), second_server(Mode::Ttyd);
  ASSERT_TRUE(start("ws-again", target(first_server)));
  ASSERT_TRUE(start("ws-again", target(second_server)));
  ASSERT_TRUE(wait_until([&] { return first_server.close_code().has_value(); }));
  ASSERT_TRUE(test::write_queued(map, "ws-again", "second\r"));
  ASSERT_TRUE(wait_until([&] { return second_server.has("0second\r"); }));
  EXPECT_FALSE(first_server.has("0second\r"));
}

TEST_F(WsSession, ThePasswordGoesToTheServerOnly) {
  const std::string credential = ttyd::credential("alice", "s3cret pass");
  StandIn server(Mode::Ttyd, credential);
  json data = target(server);
  data["username"] = "alice";
  data["password"] = "s3cret pass";

  test::StderrCapture log;
  ASSERT_TRUE(start("ws-auth", data));
  ASSERT_TRUE(wait_until([&] { return !server.received().empty(); }));
  EXPECT_EQ(server.authorization(), "Basic " + credential);
  EXPECT_EQ(json::parse(server.received().front())["AuthToken"], credential);

  // The stand-in answers one connection at a time: another one hears the wrong password.
  StandIn second(Mode::Ttyd, credential);
  data["port"] = second.port();
  data["password"] = "wrong";
  Status refused = start("ws-refused", data);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("refused the user name or password (HTTP 401"), std::string::npos) << refused.error();

  std::string logged = log.finish();
  EXPECT_NE(logged.find("ttyd"), std::string::npos) << "the capture saw the log";
  for (const std::string& secret : {std::string("s3cret"), credential, std::string("wrong")})
    EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in the log:\n" << logged;
}

TEST_F(WsSession, AnAddressThatIsNoTtydServerFailsTheStart) {
  StandIn web(Mode::PlainHttp), other_ws(Mode::OtherWs);
  uint16_t closed_port = 0;
  {
    asio::io_context io;
    tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
    closed_port = probe.local_endpoint().port();
  }
  struct Case {
    const char* name;
    uint16_t port;
    std::string error;
  } cases[] = {
      {"closed port", closed_port,
       "cannot connect to 127.0.0.1:" + std::to_string(closed_port) + ": Connection refused"},
      {"web server", web.port(),
       "127.0.0.1:" + std::to_string(web.port()) +
           " is not a ttyd server: it answered the terminal connection with HTTP 200 OK"},
      {"WebSocket server of another protocol", other_ws.port(),
       "127.0.0.1:" + std::to_string(other_ws.port()) +
           " is not a ttyd server: it does not speak the \"tty\" terminal protocol"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json data = {{"protocol", "ws"}, {"host", "127.0.0.1"}, {"port", c.port}};
    Status s = start(c.name, data);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.error);
    EXPECT_FALSE(in_map(c.name));
    EXPECT_TRUE(events(c.name).empty());
  }
}

TEST(TtydConnect, ASilentServerFailsAfterTheTimeLimit) {
  // The kernel completes the connection into the backlog; nobody ever answers it.
  asio::io_context io;
  tcp::acceptor silent(io, {asio::ip::make_address("127.0.0.1"), 0});
  auto got = connect_ttyd({"127.0.0.1", silent.local_endpoint().port(), "", ""}, 80, 24, 300ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "127.0.0.1:" + std::to_string(silent.local_endpoint().port()) +
                             " is not a ttyd server: no answer to the terminal connection within 1 s");
}

// The host was looked up before the time limit started: a name server that took its time held
// the start for as long as it liked. Here the lookup waits until the test lets it go, after
// connect_ttyd has returned; a connection that waited for it would hold the test for a minute.
TEST(TtydConnect, LookingTheHostUpCountsAgainstTheTimeLimit) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  struct Case {
    const char* name;
    HostLookup lookup;
    std::string error;
  } cases[] = {
      {"a name server that does not answer",
       [released](const std::string&, uint16_t) -> Expected<std::vector<std::string>> {
         released.wait_for(std::chrono::minutes(1));
         return std::vector<std::string>{"127.0.0.1"};
       },
       "cannot find the host of agents.example:7681: no answer within 1 s"},
      {"an unknown name", [](const std::string&, uint16_t) -> Expected<std::vector<std::string>> {
         return fail("Name or service not known");
       },
       "cannot find the host of agents.example:7681: Name or service not known"},
      {"a name without addresses", [](const std::string&, uint16_t) -> Expected<std::vector<std::string>> {
         return std::vector<std::string>{};
       },
       "cannot find the host of agents.example:7681: it has no address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = connect_ttyd({"agents.example", 7681, "", ""}, 80, 24, 300ms, c.lookup);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
  }
  release.set_value();
}

TEST_F(WsSession, AFullPageQueuePausesTheServerAndLosesNothing) {
  StandIn server(Mode::Ttyd);
  ASSERT_TRUE(start("ws-flood", target(server)));
  app->hold_room(true);
  ASSERT_TRUE(test::write_queued(map, "ws-flood", "flood\r"));
  // The server's writes stall once everything between it and the page is full.
  size_t last = 0;
  for (int quiet = 0; quiet < 30;) {
    std::this_thread::sleep_for(10ms);
    size_t now = server.flooded();
    quiet = now == last ? quiet + 1 : 0;
    last = now;
  }
  ASSERT_LT(last, kFlood) << "the output was never held back";
  app->hold_room(false);

  // Each look parses all 24 MB of output events: a few looks take seconds under the sanitizers.
  ASSERT_TRUE(test::wait_until([&] { return output("ws-flood").size() >= kFlood; }, 60s))
      << output("ws-flood").size() << " of " << kFlood << "; the server wrote " << server.flooded();
  std::string text = output("ws-flood");
  ASSERT_EQ(text.size(), kFlood);
  for (size_t i = 0; i < kFlood; i += kFloodBlock / 2)
    ASSERT_EQ(text[i], static_cast<char>('a' + (i / kFloodBlock) % 26)) << "at " << i;

  // The server reads again after its flood: the client asked it to pause, then to resume.
  ASSERT_TRUE(wait_until([&] { return server.has("3"); }));
  auto got = server.received();
  auto pause = std::find(got.begin(), got.end(), "2");
  ASSERT_NE(pause, got.end());
  EXPECT_NE(std::find(pause, got.end(), "3"), got.end());
}

// What a hostile server does once the client has upgraded. It keeps TCP open all along and
// reads, discarding, until the client closes: the client alone can end the connection.
struct Misbehaviour {
  const char* name;
  std::string after_upgrade;       // bytes written straight onto the socket
  bool unasked_extension = false;  // the upgrade answer accepts a compression never offered
};

void PrintTo(const Misbehaviour& m, std::ostream* out) { *out << m.name; }

std::string frame_header_of_length(uint64_t n) {
  std::string h = "\x82\x7f";
  for (int shift = 56; shift >= 0; shift -= 8) h.push_back(static_cast<char>((n >> shift) & 0xff));
  return h;
}

const Misbehaviour kMisbehaviours[] = {
    // A server never masks: the masking key is the client's.
    {"MaskedFrame", std::string("\x82\x82\x01\x02\x03\x04", 6) + "1z"},
    {"ReservedBit", std::string("\xc2\x02" "0x", 4)},
    {"Junk", "this is no WebSocket frame\r\n"},
    {"OverLongFrame", frame_header_of_length(TtydConnection::kMaxMessage + 1)},
    {"Silence", ""},
    {"CloseFrameWithoutTcpClose", std::string("\x88\x02\x03\xe8", 4)},
};
// Compressed frames (reserved bit 1) after accepting a compression the client never offered.
const Misbehaviour kUnaskedExtension{"UnaskedExtension", std::string("\xc2\x02" "0x", 4), true};

class Hostile {
 public:
  explicit Hostile(const Misbehaviour& m) : misbehaviour_(m) {}
  uint16_t port() const { return server_.port(); }
  int connections_open() const { return open_.load(); }
  int connections_seen() const { return seen_.load(); }

 private:
  void answer(tcp::socket& socket) {
    ++seen_;
    ++open_;
    try {
      misbehave(socket);
    } catch (const std::exception&) {
    }
    beast::error_code ignored;
    socket.close(ignored);
    --open_;
  }

  void misbehave(tcp::socket& socket) {
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(socket, buffer, request);
    websocket::stream<tcp::socket&> ws(socket);
    const bool extension = misbehaviour_.unasked_extension;
    ws.set_option(websocket::stream_base::decorator([extension](websocket::response_type& r) {
      r.set(http::field::sec_websocket_protocol, "tty");
      if (extension) r.set(http::field::sec_websocket_extensions, "permessage-deflate");
    }));
    ws.accept(request);
    asio::write(socket, asio::buffer(misbehaviour_.after_upgrade));
    std::array<char, 4096> sink;
    beast::error_code ec;
    while (!ec) socket.read_some(asio::buffer(sink), ec);
    if (ec != asio::error::eof) return;
    // The client has stopped sending, which it does before it closes, and may still read:
    // the connection stays open until a write finds the client gone.
    while (!server_.stopping()) {
      std::this_thread::sleep_for(20ms);
      asio::write(socket, asio::buffer("\0", 1));  // throws once the client is gone
    }
  }

  const Misbehaviour& misbehaviour_;
  std::atomic<int> open_{0}, seen_{0};
  LoopbackServer server_{[this](tcp::socket& socket) { answer(socket); }};  // last, as in StandIn
};

size_t entries_in(const char* folder) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder)) ++n;
  return n;
}

// A hostile server once left a remote tab that could never end: after a masked frame, a
// reserved bit, or a closing frame with TCP kept open, the client waited on the server for
// good (no end event, every key failing after 2 s), and a kill or a restart freed nothing.
class WsHostileServer : public WsSession, public ::testing::WithParamInterface<Misbehaviour> {
 protected:
  // The server's first message may take this long; silence past it is a fault.
  static constexpr auto kLimit = 2s;
  // The bounds the connection keeps whatever the server does.
  static constexpr auto kExitBound = 5s;
  static constexpr auto kKillBound = 1s;

  Status start_hostile(const std::string& id, const Hostile& server) {
    LaunchRequest r{id, "remote", std::nullopt, 80, 24, "dark", "en", std::nullopt};
    Status s = start_ws_session(app, map, r, RemoteData{"ws", "127.0.0.1", server.port(), "root", ""}, kLimit);
    if (s) started_.push_back(id);
    return s;
  }
  // Descriptors and threads of this process, which the connection's come back to.
  struct Resources {
    size_t fds = entries_in("/proc/self/fd");
    size_t threads = entries_in("/proc/self/task");
  };
  static bool freed(const Resources& before) {
    Resources now;
    return now.fds <= before.fds && now.threads <= before.threads;
  }
  static std::string seen(const Resources& before) {
    Resources now;
    return "descriptors " + std::to_string(before.fds) + " -> " + std::to_string(now.fds) + ", threads " +
           std::to_string(before.threads) + " -> " + std::to_string(now.threads);
  }
};

TEST_P(WsHostileServer, TheConnectionEndsAndFreesEverything) {
  Hostile server(GetParam());
  const Resources before;
  ASSERT_TRUE(start_hostile("hostile", server));
  // The fault comes at once, or with the silence once kLimit has passed.
  const auto bound = kLimit + kExitBound;
  ASSERT_TRUE(test::wait_until([&] { return first("hostile", "vado-terminal-exit").has_value(); }, bound))
      << "no end within " << bound.count() << " s of the start";
  EXPECT_EQ(*first("hostile", "vado-terminal-exit"), json::parse(R"({"id":"hostile","exit_code":-1})"));
  EXPECT_EQ(*first("hostile", "vado-terminal-status"),
            json::parse(R"({"id":"hostile","running":false,"exit_code":null})"));
  EXPECT_FALSE(in_map("hostile"));
  EXPECT_FALSE(test::write_queued(map, "hostile", "x"));
  EXPECT_TRUE(test::wait_until([&] { return server.connections_open() == 0; }, kExitBound))
      << "the server still holds the connection";
  EXPECT_TRUE(test::wait_until([&] { return freed(before); }, kExitBound)) << seen(before);
}

TEST_P(WsHostileServer, KillFreesTheConnectionWhateverTheServerDoes) {
  Hostile server(GetParam());
  const Resources before;
  ASSERT_TRUE(start_hostile("hostile-kill", server));
  ASSERT_TRUE(terminal_kill(map, "hostile-kill"));
  EXPECT_TRUE(test::wait_until([&] { return server.connections_open() == 0; }, kKillBound))
      << "the socket is still open " << kKillBound.count() << " s after the kill";
  EXPECT_TRUE(test::wait_until([&] { return freed(before); }, kKillBound)) << seen(before);
  EXPECT_TRUE(test::wait_until([&] { return ended("hostile-kill"); }, kKillBound));
  EXPECT_FALSE(in_map("hostile-kill"));
}

TEST_P(WsHostileServer, ARestartLeavesNoConnectionBehind) {
  Hostile server(GetParam());
  StandIn good(Mode::Ttyd);
  const Resources before;
  ASSERT_TRUE(start_hostile("hostile-again", server));
  ASSERT_TRUE(start("hostile-again", target(good)));
  EXPECT_TRUE(test::wait_until([&] { return server.connections_open() == 0; }, kKillBound))
      << "the old connection is still open " << kKillBound.count() << " s after the restart";
  EXPECT_EQ(server.connections_seen(), 1);
  ASSERT_TRUE(test::write_queued(map, "hostile-again", "second\r"));
  ASSERT_TRUE(wait_until([&] { return good.has("0second\r"); }));
  ASSERT_TRUE(terminal_kill(map, "hostile-again"));
  EXPECT_TRUE(test::wait_until([&] { return freed(before); }, kExitBound)) << seen(before);
}

INSTANTIATE_TEST_SUITE_P(Table, WsHostileServer, ::testing::ValuesIn(kMisbehaviours),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WsHostileServer, AnUnaskedExtensionFailsTheStartAndLeavesNothingOpen) {
  Hostile server(kUnaskedExtension);
  const Resources before;
  Status s = start_hostile("hostile-deflate", server);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "127.0.0.1:" + std::to_string(server.port()) +
                           " is not a ttyd server: it answered with a WebSocket extension that was not asked for");
  EXPECT_FALSE(in_map("hostile-deflate"));
  EXPECT_TRUE(events("hostile-deflate").empty());
  EXPECT_TRUE(test::wait_until([&] { return server.connections_open() == 0; }, kKillBound))
      << "the server still holds the connection";
  EXPECT_TRUE(test::wait_until([&] { return freed(before); }, kKillBound)) << seen(before);
}

TEST(WsTarget, ReadsTheRecord) {
  struct Case {
    const char* name;
    RemoteData remote;
    std::optional<TtydTarget> want;  // none: refused
  } cases[] = {
      {"defaults", {"ws", "localhost", std::nullopt, "root", ""}, TtydTarget{"localhost", 7681, "", ""}},
      {"port 0 is the default", {"ws", "h", 0, "root", ""}, TtydTarget{"h", 7681, "", ""}},
      {"own port", {"ws", "h", 8080, "root", ""}, TtydTarget{"h", 8080, "", ""}},
      {"highest port", {"ws", "h", 65535, "u", ""}, TtydTarget{"h", 65535, "", ""}},
      {"port out of range", {"ws", "h", 65536, "u", ""}, std::nullopt},
      {"user and password", {"ws", "h", 1, "u", "p:w"}, TtydTarget{"h", 1, "u", "p:w"}},
      {"no password: the user is not sent", {"ws", "h", 1, "u:x", ""}, TtydTarget{"h", 1, "", ""}},
      {"colon in the user", {"ws", "h", 1, "u:x", "p"}, std::nullopt},
      {"blank user with a password", {"ws", "h", 1, "", "p"}, std::nullopt},
      {"host read as an option", {"ws", "-h", 1, "u", ""}, std::nullopt},
      {"white space in the host", {"ws", "a b", 1, "u", ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = ws_target(c.remote);
    ASSERT_EQ(got.ok(), c.want.has_value()) << (got ? "" : got.error());
    if (!got) {
      EXPECT_EQ(got.error().rfind("Invalid remote connection data: ", 0), 0u) << got.error();
      continue;
    }
    EXPECT_EQ(got->host, c.want->host);
    EXPECT_EQ(got->port, c.want->port);
    EXPECT_EQ(got->username, c.want->username);
    EXPECT_EQ(got->password, c.want->password);
  }
}

TEST(TtydProtocol, Messages) {
  EXPECT_EQ(ttyd::input_message("ls\r"), "0ls\r");
  EXPECT_EQ(ttyd::resize_message(80, 24), R"(1{"columns":80,"rows":24})");
  EXPECT_EQ(ttyd::pause_message(), "2");
  EXPECT_EQ(ttyd::resume_message(), "3");
  EXPECT_EQ(json::parse(ttyd::opening_message("t\"k", 1, 2)), json::parse(R"({"AuthToken":"t\"k","columns":1,"rows":2})"));
  // RFC 7617's example.
  EXPECT_EQ(ttyd::credential("Aladdin", "open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  using Kind = ttyd::ServerMessage::Kind;
  struct Case {
    std::string message;
    Kind kind;
    std::string payload;
  } cases[] = {
      {"0out", Kind::Output, "out"}, {"1title", Kind::Title, "title"}, {"2{}", Kind::Preferences, "{}"},
      {"0", Kind::Output, ""},       {"9x", Kind::Unknown, "x"},       {"", Kind::Unknown, ""},
  };
  for (const auto& c : cases) {
    auto m = ttyd::decode_server_message(c.message);
    EXPECT_EQ(m.kind, c.kind) << c.message;
    EXPECT_EQ(m.payload, c.payload) << c.message;
  }
}

}  // namespace
}  // namespace tasven::terminal
