/*
 * Carries out the page's window commands through the Window and AppHandle interfaces. Closing the
 * main window ends the program, while the watchdog, on its own thread, reveals a window the page
 * has left hidden.
 */
#include "server/window_commands.h"

#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/log.h"
#include "platform/startup_trace.h"

namespace tasven::server {

using namespace base;

void window_minimize(Window& w) { w.minimize(); }

void window_maximize(Window& w) {
  // A failed query counts as "not maximised".
  if (w.is_maximized().value_or(false))
    w.unmaximize();
  else
    w.maximize();
}

void window_close(Window& w, AppHandle& app) {
  if (w.label() == kMainWindowLabel) {
    // On false the process ends here: _exit runs no destructors or atexit handlers, so the cleanup
    // has to come before it.
    if (!app.request_exit(0)) {
      app.cleanup_before_exit();
      ::_exit(0);
    }
    return;
  }
  w.close();
}

void show_main_window(AppHandle& app) {
  platform::startup_mark("show requested");
  auto w = app.window_by_label(kMainWindowLabel);
  if (!w) return;
  w->show();
  w->unminimize();
  w->set_focus();
}

void main_window_watchdog(std::shared_ptr<AppHandle> app, int delay_ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
  auto w = app->window_by_label(kMainWindowLabel);
  if (!w) return;
  // An unknown visibility counts as hidden, so the window is shown rather than left unseen.
  if (w->is_visible().value_or(false)) return;
  platform::log_line("[main-window] ",
                     "frontend never called show_main_window after 3s — forcing reveal (likely WebView render failure)");
  w->show();
  w->set_focus();
}

}  // namespace tasven::server
