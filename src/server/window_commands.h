#pragma once
#include <memory>

#include "server/shell_api.h"

namespace tasven::server {

void window_minimize(Window& w);
void window_maximize(Window& w);
void window_close(Window& w, AppHandle& app);
void show_main_window(AppHandle& app);

// Thread body: reveals the window "main" when the page has not done so after `delay_ms`.
void main_window_watchdog(std::shared_ptr<AppHandle> app, int delay_ms = 3000);

// The label of the program's only window.
inline constexpr const char* kMainWindowLabel = "main";

}  // namespace tasven::server
