#pragma once
// The native shell: the window "main" with its web view, the app and asset schemes, the page
// bridge (commands with replies, events) and the shell's own commands.
#include <memory>

namespace tasven::base {
struct AppState;
class Runtime;
}  // namespace tasven::base

namespace tasven::shell {

struct ShellOptions {
  // Lets WebKitWebDriver drive the window (tests only).
  bool automation = false;
  // No graphics processor to draw with (see graphics_env.h); the page is told so.
  bool software_graphics = false;
};

// The window mode of the program: builds the application context, the shell and runs the
// event loop. Returns the process exit status (1 when the shell cannot be built, 101 when
// the context cannot be created); on a normal exit the process ends inside with the exit
// request's code.
int run_window_mode(const ShellOptions& options);

}  // namespace tasven::shell
