#pragma once
// The command row types every subsystem builds its rows from: a call, its answer, the
// responder that delivers it exactly once, and the row itself (name, mode, body).
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "base/runtime.h"
#include "base/shell_api.h"

namespace tasven::base {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

// A command's outcome: a JSON value or an error text.
struct Answer {
  bool is_error = false;
  ojson value;  // null when the body returns nothing
  std::string error;
  // The body handed its call's responder on and answers through it later (a command whose
  // wait must not hold up the thread that runs it); the dispatcher answers nothing. Such a
  // body returns Answer{.handed_on = true}.
  bool handed_on = false;

  static Answer ok(ojson v = nullptr) { return Answer{false, std::move(v), {}}; }
  static Answer fail(std::string text) { return Answer{true, nullptr, std::move(text)}; }
};

// Delivers exactly one answer to the page. Later answers are dropped; a call that is
// destroyed without one answers an error, so the page never waits forever.
class Responder {
 public:
  using Fn = std::function<void(const Answer&)>;
  explicit Responder(Fn fn) : fn_(std::move(fn)) {}
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();
  void answer(const Answer& a);

 private:
  std::mutex m_;
  Fn fn_;
};

// Raw bytes in place of a JSON argument object.
struct RawBytes {
  std::vector<uint8_t> bytes;
};

struct CommandCall {
  std::string name;
  std::variant<json, RawBytes> payload = json::object();
  std::shared_ptr<Window> window;  // W: the calling window
  std::shared_ptr<AppHandle> app;  // A
  AppState* state = nullptr;       // S
  std::shared_ptr<Responder> responder;
};

// An argument that cannot be decoded; the text is the rejection value.
struct ArgError {
  std::string text;
};

// Everything a body may need besides its call.
struct CommandContext {
  Runtime& runtime;
};

// Where a row's body runs: in one of these modes, or on a lane.
//   Sync:   on the serial worker, after every synchronous call dispatched before it.
//   Async:  a coroutine on the io threads; calls overlap.
//   Direct: on the dispatching thread (the shell's main thread), before dispatch returns. For
//           bodies that only look a session up under the session map's lock and hand their
//           work to it (keys, raw writes, resizes, kills): they never wait behind another
//           command. Keys and raw writes are queued on the pane's input thread, so each pane
//           gets them in the order the page sent them; a resize or a kill acts at once.
//   a Lane: on that lane (see base::Lane), after every call of the same lane dispatched before
//           it. For bodies that can take seconds: the serial worker goes on meanwhile, and what a
//           lane's calls rely on (a load sees the save asked before it) holds within the lane.
enum class Mode { Sync, Async, Direct };
using RunsOn = std::variant<Mode, Lane>;

struct CommandRow {
  std::string_view name;
  RunsOn runs_on;
  std::function<Answer(CommandCall&, CommandContext&)> sync;  // every row but an Async one
  std::function<boost::asio::awaitable<Answer>(CommandCall&, CommandContext&)> async;
};

}  // namespace tasven::base
