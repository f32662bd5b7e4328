#include "mcp_server/hand_over_turns.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tasven::mcp {

namespace asio = boost::asio;

HandOverTurns::Turn::~Turn() {
  if (owner_) owner_->release(pane_);
}

asio::awaitable<std::optional<HandOverTurns::Turn>> HandOverTurns::take(std::string pane, Clock::time_point deadline) {
  // Named, never a temporary in a co_return: g++ 12 may destroy that twice, which here would
  // release the turn twice.
  std::optional<Turn> turn;
  auto waiter = std::make_shared<Waiter>(asio::steady_timer(co_await asio::this_coro::executor, deadline));
  {
    std::lock_guard hold(lock_);
    Queue& queue = panes_[pane];
    if (!queue.held) {
      queue.held = true;
      turn.emplace(Turn(shared_from_this(), pane));
    } else {
      queue.waiting.push_back(waiter);
    }
  }
  if (turn) co_return turn;
  // A caller whose wait ends by an exception (its cancellation) leaves the queue, and passes on
  // a turn granted to it meanwhile.
  struct Waiting {
    HandOverTurns* owner;
    const std::string& pane;
    const std::shared_ptr<Waiter>& waiter;
    bool armed = true;
    ~Waiting() {
      if (armed && owner->withdraw(pane, waiter)) owner->release(pane);
    }
  } waiting{this, pane, waiter};
  // Ends at the deadline, at the grant (which cancels the wait) or when the caller is cancelled.
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  waiting.armed = false;
  if (withdraw(pane, waiter)) turn.emplace(Turn(shared_from_this(), pane));
  auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
  if (cancelled != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);  // the turn, if granted, goes with it
  // A turn granted just as the deadline came leaves the caller no time to use it.
  if (turn && Clock::now() >= deadline) turn.reset();
  co_return turn;
}

bool HandOverTurns::withdraw(const std::string& pane, const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard hold(lock_);
  if (waiter->granted) return true;
  if (auto it = panes_.find(pane); it != panes_.end()) std::erase(it->second.waiting, waiter);
  return false;
}

void HandOverTurns::release(const std::string& pane) {
  std::shared_ptr<Waiter> next;
  {
    std::lock_guard hold(lock_);
    auto it = panes_.find(pane);
    if (it == panes_.end()) return;
    Queue& queue = it->second;
    if (queue.waiting.empty()) {
      panes_.erase(it);
      return;
    }
    // The turn passes straight to the next waiter.
    next = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    next->granted = true;
  }
  asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
}

}  // namespace tasven::mcp
