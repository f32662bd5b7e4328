#pragma once
// The calls of one POST (or the events of one GET stream) between the session that owns them
// and the connection that writes their answers: which of them run, in what order, and how
// many answer bytes wait for a client that reads slowly. No socket: the connection only
// writes what `EventQueue::ready` holds and wakes on `EventQueue::wake_timer()`.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/steady_timer.hpp>

#include "mcp_server/http/http_ending.h"
#include "mcp_server/http/http_sessions.h"
#include "mcp_server/http/json_rpc.h"
#include "mcp_server/mcp.h"

namespace tasven::mcp::http {

class CallSlot;

// The events of one open stream, filled by calls and cancellations on the connection's strand.
struct EventQueue {
  EventQueue(const asio::any_io_executor& ex, size_t answer_budget) : executor(ex), budget(answer_budget) {}
  void notify() {
    if (wake) wake->cancel();
  }
  // Made when the writer first waits: most calls are answered before it ever does.
  asio::steady_timer& wake_timer() {
    if (!wake) wake.emplace(executor);
    return *wake;
  }
  // Starts the next waiting call when none is running and the client has taken enough of
  // the answers. A batch of calls that each answer megabytes (read_pane of a full pane),
  // sent by a client that reads nothing, must not pile up gigabytes of answers.
  void start_more();

  asio::any_io_executor executor;
  std::optional<asio::steady_timer> wake;  // the stream's writer waits on it for news or its keep-alive
  std::string ready;        // event text not yet written
  size_t writing = 0;       // bytes of event text being written
  size_t outstanding = 0;   // calls neither answered nor cancelled
  bool ended = false;       // a GET stream whose session has ended
  const size_t budget;
  std::vector<std::shared_ptr<CallSlot>> waiting;  // the calls of the request, in order
  size_t next = 0;                                 // the first of `waiting` not yet started
  const CallSlot* running = nullptr;
  bool stopped = false;  // the client has gone: start nothing more
  bool starting = false;
};

// One request of a session being answered on one stream. Its state is touched only on the
// connection's strand; cancel() comes from anywhere.
class CallSlot final : public Cancellable, public std::enable_shared_from_this<CallSlot> {
 public:
  CallSlot(asio::any_io_executor strand, std::weak_ptr<McpSession> session, std::weak_ptr<EventQueue> queue,
           std::shared_ptr<const ServerEnding> ending, std::string key, json id)
      : strand_(std::move(strand)),
        session_(std::move(session)),
        queue_(std::move(queue)),
        ending_(std::move(ending)),
        key_(std::move(key)),
        id_(std::move(id)) {}

  void cancel() override;
  void end_with(RpcError error) override;
  bool finished() const { return finished_; }
  void prepare(RequestHandler handler, std::string method, json params, CallOrigin origin);
  // Runs the prepared call; false when its session has ended meanwhile (its cancellation
  // is on its way) or it was answered at once because the program is ending.
  bool start();
  // The call is answered with nothing: a cancelled request gets no response.
  void cancel_here();
  // The call's answer (or its failure); nothing once it has been cancelled.
  void finish_here(std::exception_ptr e, RpcOutcome outcome);
  // The call is stopped where it is, and `error` is its answer.
  void end_here(RpcError error);

 private:
  enum class Run { Stop, Ended };
  // Ends the call once: `answer` goes to the stream (none: a cancelled call is not answered),
  // and its coroutine is stopped where it waits unless it has ended.
  void close_here(const RpcOutcome* answer, Run run);
  void done_in(EventQueue& q);
  void forget();

  asio::any_io_executor strand_;
  std::weak_ptr<McpSession> session_;
  std::weak_ptr<EventQueue> queue_;
  std::shared_ptr<const ServerEnding> ending_;
  std::string key_;
  json id_;
  RequestHandler handler_;
  std::string method_;
  json params_;
  CallOrigin origin_;
  asio::cancellation_signal signal_;
  bool finished_ = false;
};

// A GET stream, which the session ends when the client deletes it.
class StreamEnd final : public Cancellable {
 public:
  StreamEnd(asio::any_io_executor strand, std::weak_ptr<EventQueue> queue)
      : strand_(std::move(strand)), queue_(std::move(queue)) {}
  void cancel() override;

 private:
  asio::any_io_executor strand_;
  std::weak_ptr<EventQueue> queue_;
};

// The calls of one POST body, answered on one stream.
class CallBatch {
 public:
  // `strand` is the connection's: every call of the batch runs and finishes there. Once
  // `ending` (if any) has begun, every call is answered with the ending's error instead of
  // running. Every call is told it came from `origin`.
  CallBatch(asio::any_io_executor strand, size_t answer_budget, std::shared_ptr<const ServerEnding> ending = nullptr,
            CallOrigin origin = {})
      : strand_(strand),
        queue_(std::make_shared<EventQueue>(strand, answer_budget)),
        ending_(std::move(ending)),
        origin_(std::move(origin)) {}

  enum class Admitted {
    Calls,         // the requests run; their answers come through queue()
    NoCalls,       // notifications and responses only: nothing will be answered
    SessionEnded,  // the session ended before the first request could join it
  };
  // Registers every request of `messages` with the session (a repeated id is answered with
  // an error at once), forwards the body's notifications/cancelled, and starts the calls
  // one after another within the answer budget. Methods and params are moved out.
  Admitted admit(const std::shared_ptr<McpSession>& session, std::vector<Message>& messages);

  // The client has gone: starts nothing more and cancels what is in flight.
  void abandon();

  const std::shared_ptr<EventQueue>& queue() const { return queue_; }

 private:
  asio::any_io_executor strand_;
  std::shared_ptr<EventQueue> queue_;
  std::shared_ptr<const ServerEnding> ending_;
  CallOrigin origin_;
  std::vector<std::shared_ptr<CallSlot>> slots_;
};

}  // namespace tasven::mcp::http
