#pragma once
// Running a blocking step on a thread pool from a coroutine, and resuming the coroutine on
// its own executor with the step's result (or its exception).
//
// Not co_spawn(pool, ..., use_awaitable): with Boost 1.81, awaiting that from a coroutine
// that can be cancelled (an MCP call) installs a cancellation handler that hands the pool a
// pointer into the awaiting coroutine's cancellation slot. When the call is cancelled while
// its step runs and the coroutine resumes before the pool gets to that hand-over, the slot
// is freed first: a use-after-free (fixed only in later Asio releases). Here no
// cancellation handler is installed at all: a step always runs to its end, and a cancelled
// caller learns of the cancellation at its next co_await.
//
// Name a callable that captures anything with a destructor before awaiting (g++ 12
// destroys a temporary written inside a co_await expression twice):
//   auto scan = [dir] { return scan_folder(dir); };
//   auto found = co_await util::run_on(pool, std::move(scan));
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tasven::util {

// The refusal of a context that has no thread to run a step on.
struct NoThread : std::runtime_error {
  NoThread() : std::runtime_error("no thread to run the step on") {}
};

namespace detail {

// The step's value, or nothing for a step that returns nothing (or threw).
template <class R>
using StepValue = std::conditional_t<std::is_void_v<R>, std::optional<bool>, std::optional<R>>;

template <class F>
StepValue<std::invoke_result_t<F>> run_step_here(F& f, std::exception_ptr& error) {
  using R = std::invoke_result_t<F>;
  try {
    if constexpr (std::is_void_v<R>) {
      f();
      return true;
    } else {
      return f();
    }
  } catch (...) {
    error = std::current_exception();
    return std::nullopt;
  }
}

// Hands `job` to `context`: an Asio execution context (a thread pool), or a queue of its own
// with `bool post(std::function<void()>)` that may refuse (it has no thread to run it on).
template <class Context, class Job>
bool hand_over(Context& context, Job&& job) {
  if constexpr (std::is_convertible_v<Context&, boost::asio::execution_context&>) {
    boost::asio::post(context, std::forward<Job>(job));
    return true;
  } else {
    auto shared = std::make_shared<std::decay_t<Job>>(std::forward<Job>(job));
    return context.post([shared] { (*shared)(); });
  }
}

}  // namespace detail

// Runs `f` on `context` (see detail::hand_over). When the context refuses the step, the step
// does not run and the caller's co_await throws NoThread.
template <class Context, class F>
auto run_on(Context& context, F f) -> boost::asio::awaitable<std::invoke_result_t<F>> {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F>;
  using Value = detail::StepValue<R>;
  auto initiate = [&context](auto handler, F step) {
    // The caller's executor counts this step as outstanding work until it resumes there.
    auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    // Shared between the job and a refusal, which must still resume the caller.
    auto parts = std::make_shared<std::optional<std::pair<decltype(handler), decltype(home)>>>(
        std::in_place, std::move(handler), std::move(home));
    auto resume = [parts](std::exception_ptr error, Value value) {
      auto taken = std::move(**parts);
      parts->reset();
      // Posted, never run in place: a refusal resumes from inside the caller's own initiation.
      asio::post(taken.second, [handler = std::move(taken.first), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    };
    auto job = [resume, step = std::move(step)]() mutable {
      std::exception_ptr error;
      Value value = detail::run_step_here(step, error);
      resume(error, std::move(value));
    };
    if (!detail::hand_over(context, std::move(job)))
      resume(std::make_exception_ptr(NoThread()), Value{});
  };
  Value value = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Value)>(
      std::move(initiate), asio::use_awaitable, std::move(f));
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace tasven::util
