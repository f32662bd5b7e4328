/*
 * Suspends a coroutine on a timer, so that a pause blocks no thread.
 */
#include "mcp_server/send_to_pane/deadline_steps.h"

namespace tasven::mcp::sending {

boost::asio::awaitable<void> pause_until(Clock::time_point until) {
  // The timer completes on the calling coroutine's own executor.
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_at(until);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

}  // namespace tasven::mcp::sending
