/*
 * Builds a real runtime and application state around the fake shell, sends commands through
 * dispatch_command and collects what their responders deliver. start() gives each call a shared
 * record, which the responder fills from whichever thread answers and PendingCall reads under the
 * record's mutex. call() is start() followed by a wait for the first answer. finish() ends the
 * sources of late answers, destroys the runtime and then compares the answer counts with what the
 * dispatcher returned, so it has to come after the last call.
 */
#include "support/dispatch_harness.h"

#include "mcp_server/mcp.h"
#include "terminal/session.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace tasven::base {

void PrintTo(const Answer& a, std::ostream* os) {
  if (a.is_error)
    *os << "error " << json(a.error).dump();
  else
    *os << "ok " << a.value.dump();
}

// The field that does not apply is ignored: two errors are equal when their error texts match,
// whatever their values hold.
bool operator==(const Answer& a, const Answer& b) {
  if (a.is_error != b.is_error) return false;
  return a.is_error ? a.error == b.error : a.value == b.value;
}

}  // namespace tasven::base

namespace tasven::test {

namespace {

template <class T>
std::string join(const std::vector<T>& items) {
  std::ostringstream s;
  s << "[";
  for (size_t i = 0; i < items.size(); ++i) s << (i ? ", " : "") << items[i];
  s << "]";
  return s.str();
}

}  // namespace

// The predicate is checked before sleeping, so an answer that came before wait() is returned at
// once. On a timeout the test is marked failed but goes on, with an error answer in place of the
// missing one.
Answer PendingCall::wait(std::chrono::milliseconds deadline) {
  std::unique_lock g(record_->m);
  if (!record_->cv.wait_for(g, deadline, [&] { return !record_->answers.empty(); })) {
    std::string text = "no answer to `" + name_ + "` within " + std::to_string(deadline.count()) + " ms";
    if (!handled_) text += " (the dispatcher did not handle it)";
    ADD_FAILURE() << text << "; " << (describe_fakes_ ? describe_fakes_() : std::string());
    return Answer::fail("test harness: " + text);
  }
  return record_->answers.front();
}

std::optional<Answer> PendingCall::peek() const {
  std::lock_guard g(record_->m);
  if (record_->answers.empty()) return std::nullopt;
  return record_->answers.front();
}

size_t PendingCall::answer_count() const {
  std::lock_guard g(record_->m);
  return record_->answers.size();
}

AnsweredOn PendingCall::answered_on() const {
  std::lock_guard g(record_->m);
  return record_->on;
}

DispatchHarness::DispatchHarness() : DispatchHarness(Options{}) {}

// The runtime must exist before the state takes pointers to its contexts and before the command
// context is built on it. sandbox_ is declared first in the class, so it is constructed before the
// application and the state.
DispatchHarness::DispatchHarness(Options options) : app_(std::make_shared<FakeApp>()) {
  main_ = app_->add_window("main");
  calling_window = main_;
  calling_app = app_;
  runtime_.emplace(options.io_threads, options.blocking_threads);
  state_.io = &runtime_->io();
  state_.blocking = &runtime_->blocking();
  state_.mcp_servers = mcp::make_server_state(state_.session_map, runtime_->blocking(), runtime_->pane_readers());
  ctx_.emplace(base::CommandContext{*runtime_});
}

DispatchHarness::~DispatchHarness() { finish(); }

std::shared_ptr<PendingCall> DispatchHarness::start(std::string name, Payload payload) {
  auto pending = std::make_shared<PendingCall>();
  pending->name_ = name;
  pending->record_ = std::make_shared<PendingCall::Record>();
  pending->describe_fakes_ = [this] { return describe_fakes(); };
  // The returned call has an empty record and is not added to calls_, since the runtime is already
  // gone.
  if (finished_) {
    ADD_FAILURE() << "call `" << name << "` after finish()";
    return pending;
  }

  base::Runtime* rt = &*runtime_;
  auto record = pending->record_;
  auto stopping = stopping_;
  const std::thread::id caller = std::this_thread::get_id();
  // The record and the stopping flag are captured as shared pointers, so an answer that arrives
  // late still has somewhere to go. The runtime is a plain pointer, which is why the flag is
  // tested before any executor is asked.
  auto responder = std::make_shared<base::Responder>([record, rt, stopping, caller](const Answer& a) {
    AnsweredOn on = AnsweredOn::OtherThread;
    // Once the runtime is being stopped, answers come from its destruction (or later).
    if (stopping->load())
      on = AnsweredOn::OtherThread;
    else if (rt->io().get_executor().running_in_this_thread())
      on = AnsweredOn::IoThread;
    else if (rt->serial().get_executor().running_in_this_thread())
      on = AnsweredOn::SerialWorker;
    else if (rt->long_commands().get_executor().running_in_this_thread())
      on = AnsweredOn::LongCommands;
    else if (std::this_thread::get_id() == caller)
      on = AnsweredOn::Caller;
    std::lock_guard g(record->m);
    // The place is kept for the first answer only, but later ones are still appended, so that
    // finish() can count duplicates.
    if (record->answers.empty()) record->on = on;
    record->answers.push_back(a);
    record->cv.notify_all();
  });

  base::CommandCall call;
  call.name = name;
  call.payload = std::move(payload);
  call.window = calling_window;
  call.app = calling_app;
  call.state = &state_;
  call.responder = responder;
  pending->handled_ = server::dispatch_command(std::move(call), *ctx_);
  // The responder is kept for a call that was refused, because letting go of the last reference
  // could produce its fallback answer and spoil the expected count of 0.
  if (!pending->handled_) pending->responder_ = std::move(responder);
  calls_.push_back(pending);
  return pending;
}

Answer DispatchHarness::call(std::string name, Payload payload) {
  auto pending = start(name, std::move(payload));
  if (!pending->handled()) {
    ADD_FAILURE() << "the dispatcher did not handle `" << name << "`";
    return Answer::fail("test harness: `" + name + "` not handled");
  }
  return pending->wait();
}

void DispatchHarness::finish() {
  if (finished_) return;
  // Set before the work starts, so that the destructor's call after an explicit finish() returns
  // at once.
  finished_ = true;
  // Dialog answers post to the runtime, so their threads end first; dialogs still open
  // end their commands, which then answer the responder's fallback text.
  app_->shut_down();
  // Terminal sessions that calls started are asked to end, so no child outlives the test.
  if (auto sessions = state_.session_map->lock())
    for (auto& [id, session] : **sessions)
      if (session) session->close_signal.send();
  // Raised before the shutdown, so that answers given from here on are filed under OtherThread
  // without touching the runtime.
  stopping_->store(true);
  // A pane server still on record holds a strand of the io context, which must outlive it.
  runtime_->shutdown();
  state_.pane_servers.clear();
  runtime_.reset();
  // Counted after the runtime is destroyed, because its destruction can itself deliver answers.
  for (const auto& p : calls_) {
    size_t n = p->answer_count();
    if (p->handled()) {
      EXPECT_EQ(n, 1u) << "`" << p->name() << "` was answered " << n << " times";
    } else {
      EXPECT_EQ(n, 0u) << "`" << p->name() << "` was not handled but was answered";
    }
  }
}

std::string DispatchHarness::describe_fakes() const {
  std::ostringstream s;
  s << "main window calls " << join(main_->calls()) << ", window lookups " << join(app_->lookups())
    << ", exit requests " << join(app_->exit_requests()) << ", clean-ups " << app_->cleanups() << ", events "
    << app_->emitted().size();
  return s.str();
}

}  // namespace tasven::test
