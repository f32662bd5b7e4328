#include "mcp_server/http/http_calls.h"

#include <exception>
#include <utility>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>

namespace tasven::mcp::http {

namespace {

// The answer is given from inside the coroutine: co_spawn hands a result to its handler
// only after a further trip through the strand, and a call that never waits (most) is then
// answered within start(), in time to leave with the response head.
asio::awaitable<void> run_call(std::shared_ptr<CallSlot> slot, RequestHandler handler, std::string method,
                               json params, CallOrigin origin) {
  RpcOutcome outcome = co_await handler(method, params, origin);
  slot->finish_here(nullptr, std::move(outcome));
}

}  // namespace

void EventQueue::start_more() {
  // A call that answers at once finishes inside start() and comes back here.
  if (starting) return;
  starting = true;
  while (!stopped && !running && next < waiting.size() && ready.size() + writing < budget) {
    auto slot = waiting[next++];
    if (slot->finished()) continue;
    running = slot.get();
    if (!slot->start()) running = nullptr;
  }
  starting = false;
}

void CallSlot::cancel() {
  asio::post(strand_, [self = shared_from_this()] { self->cancel_here(); });
}

void CallSlot::end_with(RpcError error) {
  asio::post(strand_, [self = shared_from_this(), error = std::move(error)]() mutable {
    self->end_here(std::move(error));
  });
}

void CallSlot::prepare(RequestHandler handler, std::string method, json params, CallOrigin origin) {
  handler_ = std::move(handler);
  origin_ = std::move(origin);
  method_ = std::move(method);
  params_ = std::move(params);
}

bool CallSlot::start() {
  auto session = session_.lock();
  if (!session || session->ended()) return false;
  if (ending_ && ending_->begun()) {
    end_here(ending_error());
    return false;
  }
  asio::co_spawn(strand_, run_call(shared_from_this(), std::move(handler_), std::move(method_), std::move(params_),
                                         std::move(origin_)),
                 asio::bind_cancellation_slot(signal_.slot(), [self = shared_from_this()](std::exception_ptr e) mutable {
                   if (e) self->finish_here(e, RpcOutcome{});
                   // The call's coroutine still finishes its last step after this handler,
                   // with its cancellation state inside our signal: let the slot go later.
                   auto strand = self->strand_;
                   asio::post(strand, [keep = std::move(self)] {});
                 }));
  return true;
}

void CallSlot::cancel_here() {
  if (finished_) return;
  close_here(nullptr, Run::Stop);
}

void CallSlot::end_here(RpcError error) {
  if (finished_) return;
  const RpcOutcome answer = std::move(error);
  close_here(&answer, Run::Stop);
}

void CallSlot::finish_here(std::exception_ptr e, RpcOutcome outcome) {
  if (finished_) return;  // cancelled meanwhile: whatever it returned is dropped
  if (e) {
    std::string what = "unknown failure";
    try {
      std::rethrow_exception(e);
    } catch (const std::exception& ex) {
      what = ex.what();
    } catch (...) {
    }
    outcome = RpcError{-32603, "Internal error: " + what};
  }
  close_here(&outcome, Run::Ended);
}

void CallSlot::close_here(const RpcOutcome* answer, Run run) {
  finished_ = true;
  forget();
  if (run == Run::Stop) signal_.emit(asio::cancellation_type::terminal);
  if (auto q = queue_.lock()) {
    if (answer) append_answer_event(q->ready, id_, *answer);
    --q->outstanding;
    done_in(*q);
  }
}

void CallSlot::done_in(EventQueue& q) {
  if (q.running == this) q.running = nullptr;
  q.start_more();
  q.notify();
}

void CallSlot::forget() {
  if (auto s = session_.lock()) s->remove_call(key_, this);
}

void StreamEnd::cancel() {
  asio::post(strand_, [q = queue_] {
    if (auto queue = q.lock()) {
      queue->ended = true;
      queue->notify();
    }
  });
}

CallBatch::Admitted CallBatch::admit(const std::shared_ptr<McpSession>& session, std::vector<Message>& messages) {
  std::vector<Message*> admitted;
  bool any_request = false;
  for (auto& m : messages) {
    if (m.kind != Message::Kind::Request) continue;
    bool first = !any_request;
    any_request = true;
    std::string key = call_key(m.id);
    auto slot = std::make_shared<CallSlot>(strand_, session, queue_, ending_, key, m.id);
    switch (session->add_call(key, slot)) {
      case McpSession::Added::Ok:
        ++queue_->outstanding;
        slots_.push_back(std::move(slot));
        admitted.push_back(&m);
        break;
      case McpSession::Added::Ended:
        // Deleted between the look-up and now; a later call of a batch gets no answer,
        // like any call of a deleted session.
        if (first) return Admitted::SessionEnded;
        break;
      case McpSession::Added::Duplicate:
        append_answer_event(queue_->ready, m.id, RpcError{-32600, "Invalid Request: request id already in use"});
        break;
    }
  }
  // Only cancellations mean anything here. A request sent as a notification (a tools/call
  // without an id) is not run: nothing could answer, cancel or end it.
  for (auto& m : messages) {
    if (m.kind != Message::Kind::Notification || m.method != "notifications/cancelled") continue;
    if (m.params.is_object())
      if (auto id = m.params.find("requestId"); id != m.params.end()) session->cancel_call(call_key(*id));
  }
  if (!any_request) return Admitted::NoCalls;
  for (size_t i = 0; i < slots_.size(); ++i) {
    slots_[i]->prepare(session->handler(), std::move(admitted[i]->method), std::move(admitted[i]->params), origin_);
    queue_->waiting.push_back(slots_[i]);
  }
  queue_->start_more();
  return Admitted::Calls;
}

void CallBatch::abandon() {
  queue_->stopped = true;
  for (auto& slot : slots_) slot->cancel_here();
}

}  // namespace tasven::mcp::http
