/*
 * Binds the command names the page sends to the window functions and the folder picker. The window
 * rows answer ok once their function returns, whatever came of it; the picker row is a coroutine
 * that waits for the picker's callback.
 */
#include "server/window_rows.h"

#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/command_rows.h"
#include "server/window_commands.h"

namespace tasven::server {

using namespace base;

namespace {

using boost::asio::awaitable;
namespace asio = boost::asio;

awaitable<Answer> pick_folder_body(AppHandle& app) {
  auto chosen = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
      [&app](auto handler) {
        // The awaitable's handler is move-only: behind a shared_ptr the callback can be copied, as
        // a std::function requires.
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        app.pick_folder([shared](std::optional<std::string> path) {
          auto ex = asio::get_associated_executor(*shared);
          // Posting resumes the coroutine on its own executor, not inside the callback, whichever
          // thread that runs on.
          asio::post(ex, [shared, path = std::move(path)]() mutable { (*shared)(std::move(path)); });
        });
      },
      asio::use_awaitable);
  if (!chosen) co_return Answer::fail("cancelled");
  co_return Answer::ok(*chosen);
}

}  // namespace

std::vector<base::CommandRow> window_rows() {
  return {
      TASVEN_ASYNC_ROW("pick_folder", { co_return co_await pick_folder_body(app_handle(c)); }),
      TASVEN_SYNC_ROW("window_minimize", { window_minimize(calling_window(c)); return Answer::ok(); }),
      TASVEN_SYNC_ROW("window_maximize", { window_maximize(calling_window(c)); return Answer::ok(); }),
      TASVEN_SYNC_ROW("window_close", { window_close(calling_window(c), app_handle(c)); return Answer::ok(); }),
      TASVEN_SYNC_ROW("show_main_window", { show_main_window(app_handle(c)); return Answer::ok(); }),
  };
}

}  // namespace tasven::server
