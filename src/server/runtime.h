#pragma once
// The async runtime: an io_context on a few threads for coroutines (never blocked), a pool
// for blocking work, and one serial worker on which the synchronous commands run in order.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

namespace tasven::server {

namespace asio = boost::asio;

class Runtime {
 public:
  explicit Runtime(unsigned io_threads = 2, unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking() { return blocking_; }
  asio::thread_pool& serial() { return serial_; }

  // Runs `f` on the blocking pool and resumes the calling coroutine with its result.
  template <class F>
  auto run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
    using R = std::invoke_result_t<F>;
    co_return co_await asio::co_spawn(
        blocking_, [f = std::move(f)]() mutable -> asio::awaitable<R> { co_return f(); }, asio::use_awaitable);
  }

  // Stops the io threads and waits for every pool; used by tests.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> io_threads_;
  asio::thread_pool blocking_;
  asio::thread_pool serial_{1};
  bool stopped_ = false;
};

}  // namespace tasven::server
