#pragma once
// What the subsystems' command rows share: reaching the call's window, application handle
// and state, turning a body's result into an answer, and the two row forms.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "base/command.h"
#include "base/runtime.h"
#include "util/expected.h"

namespace tasven::base {

// The shell fills these in for every call from the page; a call without them is rejected
// instead of reaching a body that would dereference nothing.
Window& calling_window(const CommandCall& c);
AppHandle& app_handle(const CommandCall& c);
AppState& app_state(const CommandCall& c);

inline Answer answer(const Status& s) { return s ? Answer::ok() : Answer::fail(s.error()); }

// Bytes go to the page as one binary value, written out as an array of numbers by the shell.
inline ojson answer_value(std::vector<uint8_t> bytes) { return ojson::binary(std::move(bytes)); }
inline ojson answer_value(std::string text) { return ojson(std::move(text)); }
inline ojson answer_value(std::optional<std::string> text) { return text ? ojson(std::move(*text)) : ojson(nullptr); }

template <class T>
Answer answer(Expected<T> r) {
  if (!r) return Answer::fail(r.error());
  return Answer::ok(answer_value(std::move(*r)));
}

template <class T, class ToJson>
Answer answer(Expected<T> v, ToJson to_json) {
  return v ? Answer::ok(to_json(*v)) : Answer::fail(v.error());
}

// Runs `job` on the blocking pool. A job that cannot be joined (it threw) gives
// `failure` followed by its text. `failure` is a plain pointer: g++ 12 destroys a
// std::string temporary written inside a co_await expression twice.
template <class T, class F>
boost::asio::awaitable<Expected<T>> run_joined(CommandContext& ctx, F job, const char* failure) {
  std::optional<T> result;
  std::string what;
  try {
    result = co_await ctx.runtime.run_blocking(std::move(job));
  } catch (const std::exception& e) {
    what = e.what();
  }
  if (!result) co_return fail(failure + what);
  co_return std::move(*result);
}

}  // namespace tasven::base

// Rows whose body runs on the serial worker, on the dispatching thread, on a lane of the
// long-command threads, and as a coroutine on the io threads (see Mode). The body sees the
// call as `c` and the context as `ctx`.
#define TASVEN_BLOCKING_BODY(...)                                                                               \
  []([[maybe_unused]] ::tasven::base::CommandCall & c,                                                          \
     [[maybe_unused]] ::tasven::base::CommandContext & ctx) -> ::tasven::base::Answer __VA_ARGS__
#define TASVEN_SYNC_ROW(name, ...) \
  ::tasven::base::CommandRow { name, ::tasven::base::Mode::Sync, TASVEN_BLOCKING_BODY(__VA_ARGS__), {} }
#define TASVEN_DIRECT_ROW(name, ...) \
  ::tasven::base::CommandRow { name, ::tasven::base::Mode::Direct, TASVEN_BLOCKING_BODY(__VA_ARGS__), {} }
#define TASVEN_LANE_ROW(name, lane, ...) \
  ::tasven::base::CommandRow { name, ::tasven::base::Lane::lane, TASVEN_BLOCKING_BODY(__VA_ARGS__), {} }
#define TASVEN_ASYNC_ROW(name, ...)                                                                             \
  ::tasven::base::CommandRow {                                                                                  \
    name, ::tasven::base::Mode::Async, {},                                                                      \
        []([[maybe_unused]] ::tasven::base::CommandCall & c, [[maybe_unused]] ::tasven::base::CommandContext & ctx) \
            -> ::boost::asio::awaitable<::tasven::base::Answer> __VA_ARGS__                                     \
  }
