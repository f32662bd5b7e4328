#include "mcp_server/hand_over_queues.h"


#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

namespace tasven::mcp {

namespace asio = boost::asio;

HandOverQueues::Call::~Call() {
  if (owner_ && from_) owner_->end_call(*from_, to_);
}

std::variant<HandOverQueues::Call, HandOverQueues::Circle> HandOverQueues::begin_call(std::optional<std::string> from,
                                                                                      std::string to) {
  if (!from) return Call(shared_from_this(), std::nullopt, std::move(to));
  std::lock_guard hold(lock_);
  if (auto path = path_of_calls(to, *from)) return Circle{std::move(*path)};
  calls_.emplace(*from, to);
  return Call(shared_from_this(), std::move(from), std::move(to));
}

void HandOverQueues::end_call(const std::string& from, const std::string& to) {
  std::lock_guard hold(lock_);
  auto [first, last] = calls_.equal_range(from);
  for (auto it = first; it != last; ++it)
    if (it->second == to) {
      calls_.erase(it);
      return;
    }
}

std::optional<std::vector<std::string>> HandOverQueues::path_of_calls(const std::string& to,
                                                                      const std::string& from) const {
  // Breadth first from the target, each pane noting the one whose call reached it.
  std::map<std::string, std::string> reached_from{{to, to}};
  std::deque<std::string> next{to};
  while (!next.empty()) {
    const std::string pane = std::move(next.front());
    next.pop_front();
    if (pane == from) {
      std::vector<std::string> path{pane};
      for (std::string at = pane; at != to;) path.insert(path.begin(), at = reached_from.at(at));
      return path;
    }
    auto [first, last] = calls_.equal_range(pane);
    for (auto it = first; it != last; ++it)
      if (reached_from.emplace(it->second, pane).second) next.push_back(it->second);
  }
  return std::nullopt;
}

HandOverQueues::Place::~Place() {
  if (owner_) owner_->release(pane_);
}

asio::awaitable<std::optional<HandOverQueues::Place>> HandOverQueues::reach_front(std::string pane,
                                                                                  Clock::time_point deadline) {
  // Named, never a temporary in a co_return: g++ 12 may destroy that twice, which here would
  // release the front twice.
  std::optional<Place> place;
  auto waiter = std::make_shared<Waiter>(asio::steady_timer(co_await asio::this_coro::executor, deadline));
  {
    std::lock_guard hold(lock_);
    Queue& queue = panes_[pane];
    if (!queue.held) {
      queue.held = true;
      place.emplace(Place(shared_from_this(), pane));
    } else {
      queue.waiting.push_back(waiter);
    }
  }
  if (place) co_return place;
  // A caller whose wait ends by an exception (its cancellation) leaves the queue, and passes on
  // the front reached meanwhile.
  struct Waiting {
    HandOverQueues* owner;
    const std::string& pane;
    const std::shared_ptr<Waiter>& waiter;
    bool armed = true;
    ~Waiting() {
      if (armed && owner->withdraw(pane, waiter)) owner->release(pane);
    }
  } waiting{this, pane, waiter};
  // Ends at the deadline, at the front (which cancels the wait) or when the caller is cancelled.
  co_await waiter->timer.async_wait(asio::as_tuple(asio::use_awaitable));
  waiting.armed = false;
  if (withdraw(pane, waiter)) place.emplace(Place(shared_from_this(), pane));
  auto cancelled = (co_await asio::this_coro::cancellation_state).cancelled();
  if (cancelled != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);  // the front, if reached, goes with it
  // The front reached just as the deadline came leaves the caller no time to use it.
  if (place && Clock::now() >= deadline) place.reset();
  co_return place;
}

bool HandOverQueues::withdraw(const std::string& pane, const std::shared_ptr<Waiter>& waiter) {
  std::lock_guard hold(lock_);
  if (waiter->at_front) return true;
  if (auto it = panes_.find(pane); it != panes_.end()) std::erase(it->second.waiting, waiter);
  return false;
}

void HandOverQueues::release(const std::string& pane) {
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
    // The front passes straight to the next waiter.
    next = std::move(queue.waiting.front());
    queue.waiting.pop_front();
    next->at_front = true;
  }
  asio::post(next->timer.get_executor(), [next] { next->timer.cancel(); });
}

}  // namespace tasven::mcp
