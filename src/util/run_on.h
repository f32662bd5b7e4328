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
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace tasven::util {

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

}  // namespace detail

template <class F>
auto run_on(boost::asio::thread_pool& pool, F f) -> boost::asio::awaitable<std::invoke_result_t<F>> {
  namespace asio = boost::asio;
  using R = std::invoke_result_t<F>;
  using Value = detail::StepValue<R>;
  auto initiate = [&pool](auto handler, F step) {
    // The caller's executor counts this step as outstanding work until it resumes there.
    auto home = asio::prefer(asio::get_associated_executor(handler), asio::execution::outstanding_work.tracked);
    asio::post(pool, [handler = std::move(handler), step = std::move(step), home = std::move(home)]() mutable {
      std::exception_ptr error;
      Value value = detail::run_step_here(step, error);
      asio::dispatch(home, [handler = std::move(handler), error, value = std::move(value)]() mutable {
        std::move(handler)(error, std::move(value));
      });
    });
  };
  Value value = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Value)>(
      std::move(initiate), asio::use_awaitable, std::move(f));
  if constexpr (!std::is_void_v<R>) co_return std::move(*value);
}

}  // namespace tasven::util
