#pragma once
// Runs commands through dispatch_command exactly as the shell does, without a display: a
// real Runtime, fake window and application handle, a real AppState, and a sandboxed
// environment (HOME, TMPDIR, XDG_*). Typical use:
//
//   DispatchHarness h;
//   h.app().answer_picks_with("/work");
//   Answer a = h.call("pick_folder");                  // waits for the single answer
//   auto p = h.start("vado_terminal_kill", json{...}); // or start now, wait later
//   Answer b = p->wait();
//
// On destruction (or finish()) the harness stops the runtime and checks that every call the
// dispatcher handled was answered exactly once and every call it did not handle was not
// answered at all.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "base/app_state.h"
#include "server/dispatcher.h"
#include "base/runtime.h"
#include "support/fake_shell.h"
#include "support/temp_env.h"

namespace tasven::base {
// Readable answers in assertion failures.
void PrintTo(const Answer& a, std::ostream* os);
bool operator==(const Answer& a, const Answer& b);
}  // namespace tasven::base

namespace tasven::test {

using base::Answer;
using Payload = std::variant<base::json, base::RawBytes>;

// Where an answer was delivered from. Caller: the thread that dispatched, before
// dispatch_command returned.
enum class AnsweredOn { IoThread, SerialWorker, LongCommands, Caller, OtherThread };

inline constexpr std::chrono::seconds kAnswerDeadline{10};

// One dispatched call and the answers it received.
class PendingCall {
 public:
  const std::string& name() const { return name_; }
  // What dispatch_command returned.
  bool handled() const { return handled_; }

  // The first answer. Fails the test, with what the fakes saw, when none arrives before the
  // deadline; the returned answer then says so.
  Answer wait(std::chrono::milliseconds deadline = kAnswerDeadline);
  // The first answer, or none yet.
  std::optional<Answer> peek() const;
  size_t answer_count() const;
  AnsweredOn answered_on() const;

 private:
  friend class DispatchHarness;
  struct Record {
    mutable std::mutex m;
    std::condition_variable cv;
    std::vector<Answer> answers;
    AnsweredOn on = AnsweredOn::OtherThread;
  };

  std::string name_;
  bool handled_ = false;
  std::shared_ptr<Record> record_;
  // Kept like the shell keeps it: a call the dispatcher did not handle stays unanswered
  // until the shell answers it with its own not-found text.
  std::shared_ptr<base::Responder> responder_;
  std::function<std::string()> describe_fakes_;
};

class DispatchHarness {
 public:
  struct Options {
    unsigned io_threads = 2;
    unsigned blocking_threads = 2;
  };
  DispatchHarness();
  explicit DispatchHarness(Options options);
  ~DispatchHarness();
  DispatchHarness(const DispatchHarness&) = delete;
  DispatchHarness& operator=(const DispatchHarness&) = delete;

  TempSandbox& sandbox() { return sandbox_; }
  base::Runtime& runtime() { return *runtime_; }
  base::AppState& state() { return state_; }
  FakeApp& app() { return *app_; }
  // The window labelled "main", which is also the calling window unless a test changes it.
  const std::shared_ptr<FakeWindow>& main_window() { return main_; }

  // What each call carries as W and A (S is always state()). Null models a call that the
  // shell could not give them to.
  std::shared_ptr<base::Window> calling_window;
  std::shared_ptr<base::AppHandle> calling_app;

  // Dispatches and waits for the single answer. A name the dispatcher does not handle is a
  // test failure.
  Answer call(std::string name, Payload payload = base::json::object());
  // Dispatches and returns at once.
  std::shared_ptr<PendingCall> start(std::string name, Payload payload = base::json::object());

  // Stops the runtime, then checks the answer counts of every call so far. Idempotent;
  // the destructor calls it.
  void finish();

  // One line describing the fakes' records, for failure messages.
  std::string describe_fakes() const;

 private:
  TempSandbox sandbox_;
  std::shared_ptr<FakeApp> app_;
  std::shared_ptr<FakeWindow> main_;
  base::AppState state_;
  std::optional<base::Runtime> runtime_;
  std::optional<base::CommandContext> ctx_;
  std::vector<std::shared_ptr<PendingCall>> calls_;
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  bool finished_ = false;
};

}  // namespace tasven::test
