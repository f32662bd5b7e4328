#pragma once
// A mutex for coroutines on the async runtime: a task that waits for it suspends instead of
// blocking its thread. Waiters are served in arrival order.
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tasven::base {

namespace asio = boost::asio;

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(o.m_) { o.m_ = nullptr; }
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        m_ = o.m_;
        o.m_ = nullptr;
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }
    void release() {
      if (m_) m_->unlock();
      m_ = nullptr;
    }

   private:
    AsyncMutex* m_ = nullptr;
  };

  // co_await m.lock(): the guard unlocks when it goes out of scope.
  asio::awaitable<Guard> lock() {
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock g(m_);
          // Resuming always goes through the waiter's own executor.
          auto ex = asio::get_associated_executor(handler);
          auto h = std::make_shared<decltype(handler)>(std::move(handler));
          std::function<void()> resume = [ex, h] { asio::post(ex, [h] { std::move (*h)(); }); };
          if (!locked_) {
            locked_ = true;
            g.unlock();
            resume();
          } else {
            waiters_.push_back(std::move(resume));
          }
        },
        asio::use_awaitable);
    // A named guard: g++ 12 may destroy a temporary in a co_return twice, which here would
    // unlock twice and hand the mutex to two waiters.
    Guard held(this);
    co_return held;
  }

  bool try_lock() {
    std::lock_guard g(m_);
    if (locked_) return false;
    locked_ = true;
    return true;
  }

  void unlock() {
    std::unique_lock g(m_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    // Ownership passes straight to the next waiter.
    auto next = std::move(waiters_.front());
    waiters_.pop_front();
    g.unlock();
    next();
  }

 private:
  std::mutex m_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
};

}  // namespace tasven::base
