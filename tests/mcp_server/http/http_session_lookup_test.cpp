// Which session a request reaches, and the answer that refuses it otherwise: no socket.
#include "mcp_server/http/http_session_lookup.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tasven::mcp::http {
namespace {

namespace bhttp = boost::beast::http;

// Does nothing when cancelled; being registered as a stream is enough to keep a session from
// counting as idle.
struct Idle final : Cancellable {
  void cancel() override {}
};

// Sessions need a working handler to be made, but no test here runs it: only the lookup is
// examined.
HandlerFactory answering_factory() {
  return [] {
    return RequestHandler(
        [](const std::string&, const json&, const CallOrigin&) -> asio::awaitable<RpcOutcome> { co_return json(); });
  };
}

Message request(const char* method) { return {Message::Kind::Request, method, json(1), json()}; }
Message notification(const char* method) { return {Message::Kind::Notification, method, json(), json()}; }

// What the request names: no session, the one made beforehand, or an id the store never gave out.
enum class Header { None, Known, Unknown };
enum class Got { Known, New };

struct PostCase {
  const char* name;
  std::vector<Message> messages;
  Header header;
  size_t max_sessions;  // the known session holds a stream, so a cap of 1 leaves no room
  // When empty, a refusal is expected and the three fields below describe it; otherwise they are
  // not looked at.
  std::optional<Got> got;
  bhttp::status status = bhttp::status::ok;
  int code = 0;
  const char* message = "";
};

TEST(McpSessionLookup, APostReachesANewOrTheNamedSessionOrIsRefused) {
  const PostCase cases[] = {
      {"initialize opens a session", {request("initialize")}, Header::None, 8, Got::New},
      {"initialize ignores a stale header", {request("initialize")}, Header::Unknown, 8, Got::New},
      {"initialize inside a batch",
       {request("initialize"), notification("notifications/initialized")},
       Header::None,
       8,
       std::nullopt,
       bhttp::status::bad_request,
       -32600,
       "Invalid Request: initialize must be sent on its own"},
      {"every session busy at the cap",
       {request("initialize")},
       Header::None,
       1,
       std::nullopt,
       bhttp::status::service_unavailable,
       -32000,
       "Service Unavailable: every session is busy"},
      {"a call goes to the named session", {request("tools/list")}, Header::Known, 8, Got::Known},
      {"a notification goes to the named session", {notification("notifications/initialized")}, Header::Known, 8,
       Got::Known},
      {"no header",
       {request("tools/list")},
       Header::None,
       8,
       std::nullopt,
       bhttp::status::bad_request,
       -32000,
       "Bad Request: Mcp-Session-Id header is required"},
      {"an unknown id", {request("tools/list")}, Header::Unknown, 8, std::nullopt, bhttp::status::not_found, -32001,
       "Session not found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the cap is set; the other limits keep their defaults.
    SessionStore store(answering_factory(), SessionLimits{c.max_sessions});
    auto known = store.create();
    ASSERT_TRUE(known);
    // An idle session could be ended to make room for a new one. With this stream open it cannot,
    // so at a cap of 1 "initialize" is refused, while at 8 there is still room.
    ASSERT_TRUE(known->add_stream(std::make_shared<Idle>()));
    std::string header = c.header == Header::Known ? known->id() : c.header == Header::Unknown ? "0123abcd" : "";

    auto found = session_for_post(store, c.messages, header);
    if (c.got) {
      ASSERT_TRUE(found.session);
      EXPECT_FALSE(found.error);
      if (*c.got == Got::Known) {
        EXPECT_EQ(found.session, known);
      } else {
        // Holds for the stale header too: "initialize" gets a session of its own whatever the
        // header says.
        EXPECT_NE(found.session, known);
        // The new session must already be in the store under its id, or the client's next request
        // would not find it.
        EXPECT_EQ(store.find(found.session->id()), found.session);
      }
    } else {
      EXPECT_FALSE(found.session);
      ASSERT_TRUE(found.error);
      EXPECT_EQ(found.error->status, c.status);
      EXPECT_EQ(found.error->code, c.code);
      EXPECT_EQ(found.error->message, c.message);
      // A refused request leaves only the known session behind, so an "initialize" inside a batch
      // must be turned down before a session is made for it.
      EXPECT_EQ(store.size(), 1u);
    }
  }
}

// The factory returns a RequestHandler with no function in it. No session can be built on that,
// and the client gets a 500 with -32603 rather than the 503 of a full store.
TEST(McpSessionLookup, AFailingHandlerFactoryIsAnInternalError) {
  SessionStore store([] { return RequestHandler(); });
  auto found = session_for_post(store, {request("initialize")}, "");
  ASSERT_TRUE(found.error);
  EXPECT_EQ(found.error->status, bhttp::status::internal_server_error);
  EXPECT_EQ(found.error->code, -32603);
  EXPECT_EQ(found.error->message, "Internal error: no session could be made");
}

// end_named_session returns an error or nothing, so a false result below means the session was
// ended.
TEST(McpSessionLookup, DeleteEndsTheNamedSessionOnce) {
  SessionStore store(answering_factory());
  auto session = store.create();
  ASSERT_TRUE(session);

  auto no_header = end_named_session(store, "");
  ASSERT_TRUE(no_header);
  EXPECT_EQ(no_header->status, bhttp::status::bad_request);
  // A DELETE that names no session must leave the existing one running.
  EXPECT_FALSE(session->ended());

  EXPECT_FALSE(end_named_session(store, session->id()));
  EXPECT_TRUE(session->ended());
  // The store has let go of the session, but the local pointer keeps the object alive, so its id
  // can still be read for the lookups below.
  EXPECT_EQ(store.size(), 0u);

  // Its id names nothing any more, for a second DELETE as for a GET.
  auto again = end_named_session(store, session->id());
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, bhttp::status::not_found);
  EXPECT_EQ(again->message, "Session not found");
  EXPECT_EQ(named_session(store, session->id()).error->status, bhttp::status::not_found);
}

}  // namespace
}  // namespace tasven::mcp::http
