// The calls of one POST between their session and their stream, run on an io_context with no
// socket: what is answered, in what order, within what budget, and what cancels a call.
#include "mcp_server/http/http_calls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tasven::mcp::http {
namespace {

// "echo" answers its params at once, "throw" throws, "hold" waits an hour unless cancelled.
struct Calls {
  // Each run adds "method params" before it can wait, throw or answer, so the size counts the
  // calls begun, and the order is the order of starting.
  std::vector<std::string> started;
  // Holds dumped params rather than ids, and two cancelled calls with equal params would leave one
  // entry.
  std::set<std::string> cancelled;
};

// The factory and its handlers keep the bare pointer, so the Calls object must outlive every
// session made through them.
HandlerFactory recording_factory(Calls* calls) {
  return [calls] {
    return RequestHandler([calls](const std::string& method, const json& params,
                                  const CallOrigin&) -> asio::awaitable<RpcOutcome> {
      // Recorded before the branches below, so that a call which throws or is cancelled still
      // counts as started.
      calls->started.push_back(method + " " + params.dump());
      if (method == "throw") throw std::runtime_error("boom");
      // The hour is far longer than a test runs, so in practice this wait ends only by
      // cancellation.
      if (method == "hold") {
        asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::hours(1));
        try {
          co_await timer.async_wait(asio::use_awaitable);
        } catch (const boost::system::system_error&) {
          calls->cancelled.insert(params.dump());
          // Without the rethrow, control would fall through to the co_return below and a cancelled
          // call would end with a result.
          throw;
        }
      }
      co_return params;
    });
  };
}

// The fields are filled by position: kind, method, id, params. The default params are an empty
// object, which is why an "echo" without params is expected to answer {}.
Message request(json id, const char* method, json params = json::object()) {
  return {Message::Kind::Request, method, std::move(id), std::move(params)};
}
Message notification(const char* method, json params = json()) {
  return {Message::Kind::Notification, method, json(), std::move(params)};
}

Message response(json id) { return {Message::Kind::Response, "", std::move(id), json()}; }

// The id and result are pasted in as JSON text, so a string id has to bring its own quotes: the id
// "x" is passed as "\"x\"", while 1 is passed as "1". The tests compare whole strings, so key
// order and the closing blank line count too.
std::string answer(const char* id, const char* result) {
  return std::string("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":") + id + ",\"result\":" + result + "}\n\n";
}
// The message is not escaped here, so it must hold no quotes or backslashes.
std::string error(const char* id, int code, const char* message) {
  return std::string("event: message\ndata: {\"jsonrpc\":\"2.0\",\"id\":") + id + ",\"error\":{\"code\":" +
         std::to_string(code) + ",\"message\":\"" + message + "\"}}\n\n";
}

// The order of the members matters. The store's factory takes the address of calls, and members
// are destroyed in reverse, so the session and the store go before the record and the io_context
// they use.
struct Fixture {
  asio::io_context io;
  Calls calls;
  SessionStore store{recording_factory(&calls)};
  std::shared_ptr<McpSession> session = store.create();

  // Runs whatever is ready and returns without blocking, so a "hold" call's timer does not stall
  // the test. An io_context that runs out of work is left stopped, and a later poll would do
  // nothing without the restart.
  void settle() {
    io.restart();
    io.poll();
  }
};

struct BatchCase {
  const char* name;
  std::vector<Message> messages;
  CallBatch::Admitted admitted;
  std::string events;  // everything the stream gets, in order
  // Counts handler runs, not messages: the repeated id has two requests but only one run.
  size_t started;
};

TEST(McpCallBatch, AnswersTheRequestsOfABodyInOrder) {
  using A = CallBatch::Admitted;
  const BatchCase cases[] = {
      {"two calls", {request(1, "echo", {{"a", 1}}), request(2, "echo", {{"b", 2}})}, A::Calls,
       answer("1", R"({"a":1})") + answer("2", R"({"b":2})"), 2},
      {"calls beside notifications and responses",
       {notification("notifications/initialized"), request("x", "echo"), response(5)},
       A::Calls, answer("\"x\"", "{}"), 1},
      // Fault: a repeated id would have replaced the first call in the session and left it
      // impossible to cancel.
      {"a repeated id is refused at once", {request(1, "echo", {{"a", 1}}), request(1, "echo", {{"b", 2}})}, A::Calls,
       error("1", -32600, "Invalid Request: request id already in use") + answer("1", R"({"a":1})"), 1},
      {"1 and \"1\" are different ids", {request(1, "echo"), request("1", "echo")}, A::Calls,
       answer("1", "{}") + answer("\"1\"", "{}"), 2},
      {"a call that throws", {request(3, "throw")}, A::Calls, error("3", -32603, "Internal error: boom"), 1},
      {"notifications only", {notification("notifications/initialized")}, A::NoCalls, "", 0},
      // A call without an id could be neither answered nor cancelled.
      {"a call sent as a notification is not run", {notification("tools/call", {{"name", "x"}})}, A::NoCalls, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store and session for each row, so an id used in one row is not taken in the next.
    Fixture f;
    ASSERT_TRUE(f.session);
    auto messages = c.messages;
    // One MiB is far above the answers of any row, so the budget holds no call back here.
    CallBatch batch(f.io.get_executor(), 1u << 20);
    // The verdict is checked before the io_context has run anything, so admit must reach it from
    // the messages and the session alone.
    EXPECT_EQ(batch.admit(f.session, messages), c.admitted);
    f.settle();
    EXPECT_EQ(batch.queue()->ready, c.events);
    EXPECT_EQ(batch.queue()->outstanding, 0u);
    EXPECT_EQ(f.calls.started.size(), c.started);
    EXPECT_TRUE(f.session->idle_since());  // every finished call has left the session
  }
}

// Settling after the refusal matters: it would expose a call that admit had queued in spite of its
// verdict.
TEST(McpCallBatch, ASessionEndedBeforeTheFirstCallRunsNothing) {
  Fixture f;
  f.session->end();
  std::vector<Message> messages{request(1, "echo")};
  CallBatch batch(f.io.get_executor(), 1u << 20);
  EXPECT_EQ(batch.admit(f.session, messages), CallBatch::Admitted::SessionEnded);
  f.settle();
  EXPECT_TRUE(f.calls.started.empty());
  EXPECT_EQ(batch.queue()->ready, "");
}

TEST(McpCallBatch, StartsTheNextCallOnlyOnceTheClientHasTakenTheAnswers) {
  // Fault: a batch of calls each answering megabytes, sent by a client that reads nothing,
  // piled up every answer at once.
  Fixture f;
  std::vector<Message> messages{request(1, "echo", {{"n", 1}}), request(2, "echo", {{"n", 2}}),
                                request(3, "echo", {{"n", 3}})};
  // All three answers have one-digit ids and values and so the same length, 64 bytes. With that as
  // the budget, one unread answer fills it exactly.
  const size_t one_answer = answer("1", R"({"n":1})").size();
  CallBatch batch(f.io.get_executor(), one_answer);
  ASSERT_EQ(batch.admit(f.session, messages), CallBatch::Admitted::Calls);
  auto& q = *batch.queue();
  f.settle();
  EXPECT_EQ(q.ready, answer("1", R"({"n":1})"));
  // Three calls were admitted and one is answered; the two that have not started are counted as
  // well.
  EXPECT_EQ(q.outstanding, 2u);

  // Bytes being written count as well as bytes waiting.
  std::string taken;
  // Plays the part of the stream's writer: the 64 bytes move from ready to writing, the sum stays
  // at the budget, and call 2 must not start.
  taken.swap(q.ready);
  q.writing = taken.size();
  q.start_more();
  f.settle();
  EXPECT_EQ(f.calls.started.size(), 1u);

  // The write is finished, so nothing is waiting or being written, and there is room for exactly
  // one more call.
  q.writing = 0;
  q.start_more();
  f.settle();
  EXPECT_EQ(q.ready, answer("2", R"({"n":2})"));
  q.ready.clear();
  q.start_more();
  f.settle();
  EXPECT_EQ(q.ready, answer("3", R"({"n":3})"));
  EXPECT_EQ(q.outstanding, 0u);
}

// The two batches have only the session in common, so the cancellation has to find the running
// call through it.
TEST(McpCallBatch, ACancellationInAnotherBodyEndsTheCallWithoutAnAnswer) {
  Fixture f;
  std::vector<Message> held{request(7, "hold", {{"t", "held"}})};
  CallBatch first(f.io.get_executor(), 1u << 20);
  ASSERT_EQ(first.admit(f.session, held), CallBatch::Admitted::Calls);
  f.settle();
  // Makes sure the handler is already waiting; otherwise the test would cancel a call that never
  // began.
  ASSERT_EQ(f.calls.started.size(), 1u);
  EXPECT_FALSE(f.session->idle_since());

  // Unknown ids and a "7" that is not 7 are ignored.
  std::vector<Message> cancels{notification("notifications/cancelled", {{"requestId", "7"}}),
                               notification("notifications/cancelled", {{"requestId", 99}}),
                               notification("notifications/cancelled", {{"requestId", 7}})};
  CallBatch second(f.io.get_executor(), 1u << 20);
  EXPECT_EQ(second.admit(f.session, cancels), CallBatch::Admitted::NoCalls);
  f.settle();
  EXPECT_EQ(f.calls.cancelled, std::set<std::string>{R"({"t":"held"})"});
  EXPECT_EQ(first.queue()->outstanding, 0u);
  // The handler ended by throwing, which for the "throw" method gives a -32603 answer; after a
  // cancellation nothing may be written, yet outstanding still falls to zero.
  EXPECT_EQ(first.queue()->ready, "");
  EXPECT_TRUE(f.session->idle_since());
}

TEST(McpCallBatch, AGoneClientOrAnEndedSessionCancelsTheRunningCallAndStartsNoMore) {
  struct StopCase {
    const char* name;
    // A plain function pointer is enough because the lambdas capture nothing; each is given both
    // objects and uses one.
    void (*stop)(CallBatch&, McpSession&);
  };
  const StopCase cases[] = {
      {"the client went away", [](CallBatch& batch, McpSession&) { batch.abandon(); }},
      {"the session was deleted", [](CallBatch&, McpSession& session) { session.end(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The calls of a body run one after another, so "echo" stays queued behind "hold" although the
    // budget has plenty of room.
    std::vector<Message> messages{request(1, "hold"), request(2, "echo")};
    CallBatch batch(f.io.get_executor(), 1u << 20);
    ASSERT_EQ(batch.admit(f.session, messages), CallBatch::Admitted::Calls);
    f.settle();
    ASSERT_EQ(f.calls.started.size(), 1u);

    c.stop(batch, *f.session);
    // The cancelled timer wait resumes the handler through the io_context, so its record appears
    // only after this run.
    f.settle();
    EXPECT_EQ(f.calls.cancelled.size(), 1u);
    EXPECT_EQ(f.calls.started.size(), 1u);
    // Both calls must be written off, the running one and the queued one, taking the count from 2
    // to 0 without an answer for either.
    EXPECT_EQ(batch.queue()->outstanding, 0u);
    EXPECT_EQ(batch.queue()->ready, "");
    EXPECT_TRUE(f.session->idle_since());
  }
}

}  // namespace
}  // namespace tasven::mcp::http
