#pragma once
#include <memory>

#include "base/shell_api.h"

namespace tasven::server {

void window_minimize(base::Window& w);
void window_maximize(base::Window& w);
void window_close(base::Window& w, base::AppHandle& app);
void show_main_window(base::AppHandle& app);

// Thread body: reveals the window "main" when the page has not done so after `delay_ms`.
void main_window_watchdog(std::shared_ptr<base::AppHandle> app, int delay_ms = 3000);

// The label of the program's only window.
inline constexpr const char* kMainWindowLabel = "main";

}  // namespace tasven::server
