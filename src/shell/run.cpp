// The window mode: application context, shell, set-up step, event loop.
#include <glib-unix.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "hook_installer/hook_installer.h"
#include "hook_server/hook_server.h"
#include "mcp_server/mcp.h"
#include "pane_wiring/multi_agent.h"
#include "platform/log.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "platform/startup_trace.h"
#include "server/window_commands.h"
#include "platform/graphics_env.h"
#include "shell/gtk_shell.h"

namespace tasven::shell {

namespace {

constexpr size_t kContextThreadStack = 8u << 20;

struct ContextJob {
  std::optional<context::AppContext> context;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = context::build_app_context();
  } catch (...) {
    job->context.reset();
  }
  return nullptr;
}

// Builds the application context on a thread of its own with an 8 MiB stack and waits for
// it. Exits the process with 101 when that fails.
context::AppContext build_context_or_exit() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextThreadStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    platform::log_line("", "unable to create thread with 8MiB stack: " + platform::os_error_text(rc));
    ::_exit(101);
  }
  pthread_join(thread, nullptr);
  if (!job.context) {
    platform::log_line("", "Error: the generated application context failed during its creation");
    ::_exit(101);
  }
  return std::move(*job.context);
}

// Runs once when the event loop is ready and the window exists.
void setup_app(const std::shared_ptr<GtkShell>& shell, base::AppState& state) {
  platform::startup_mark("set-up step");
  // The script and its settings are written with syncs, slow on a disk busy writing, and the
  // interpreter behind python3 is asked for its path: off the main loop, and an agent's launch
  // waits for them.
  auto install = [&state] {
    if (auto forwarder = hooks::install_claude_hooks(platform::home_dir(), hooks::resolve_python3()))
      state.hook_forwarder = std::move(*forwarder);
  };
  state.hooks_installed.shut();
  try {
    std::thread([install, &state] {
      install();
      platform::startup_mark("hooks installed");
      state.hooks_installed.open();
    }).detach();
  } catch (const std::system_error&) {
    install();
    state.hooks_installed.open();
  }
  hooks::start_hook_channel(state, shell);
  platform::startup_mark("hook channel started");
  // The watchdog gets its own handle; a failure to start it is ignored.
  try {
    std::shared_ptr<base::AppHandle> app = shell;
    // Test hook: a real-window test on a loaded machine stretches the delay, so that the
    // reveal it sees can only have come from the page.
    int delay_ms = 3000;
    if (const char* v = std::getenv("TASVEN_TEST_WATCHDOG_MS"); v && std::atoi(v) > 0) delay_ms = std::atoi(v);
    std::thread([app, delay_ms] { server::main_window_watchdog(app, delay_ms); }).detach();
  } catch (...) {
  }
  // Window corners: nothing to set on this platform.
}

// SIGTERM, SIGINT and SIGHUP end the program as closing the window does, with the exit status
// a shell reports for a program ended by that signal. GLib's handler only wakes the main
// loop; the work runs there.
void end_on_signals(GtkShell& shell) {
  struct Ending {
    GtkShell* shell;
    int signal;
  };
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        sig,
        +[](gpointer data) -> gboolean {
          auto* e = static_cast<Ending*>(data);
          e->shell->request_exit(128 + e->signal);
          return G_SOURCE_CONTINUE;
        },
        new Ending{&shell, sig});  // lives as long as the process
  }
}

}  // namespace

int run_window_mode(const ShellOptions& options) {
  // Made before any file is written into it: a folder that a file's creation made under the
  // umask could be open to the user's group, and the hook script in it is then refused.
  if (auto dir = platform::make_program_dir(); !dir) platform::log_line("[runtime] ", dir.error());
  // Lives until the process ends; never destroyed.
  auto* runtime = new base::Runtime();
  auto* state = new base::AppState();
  state->io = &runtime->io();
  state->blocking = &runtime->blocking();
  state->mcp_servers = mcp::make_server_state(state->session_map, runtime->blocking(), runtime->pane_readers());
  // What ended instances' pane wiring left goes, off the main thread.
  mcp::start_pane_cleanup(*state);

  platform::startup_mark("runtime ready");
  context::AppContext ctx = build_context_or_exit();
  platform::startup_mark("context built");

  // The desktop entry (file name, Icon, StartupWMClass) and the installed icons carry the package
  // name: the launcher and the task switcher match the window to them by its WM_CLASS on X11 and
  // by the program name, its app id, on Wayland. It must be set before the display opens, which
  // derives the X class from it ("Tasven-cli").
  g_set_prgname(ctx.package.package_name.c_str());
  ShellOptions shell_options = options;
  shell_options.software_graphics = platform::choose_web_renderer();
  if (!gtk_init_check(nullptr, nullptr)) {
    platform::log_line("", "Error: running the application shell failed: cannot open display");
    return 1;
  }
  platform::startup_mark("gtk ready");
  auto shell = std::make_shared<GtkShell>(shell_options, std::move(ctx), *runtime, *state);
  shell->set_self(shell);
  std::string error;
  if (!shell->build(error)) {
    platform::log_line("", "Error: running the application shell failed: " + error);
    return 1;
  }
  shell->main_queue().post([shell, state] { setup_app(shell, *state); });
  end_on_signals(*shell);
  platform::startup_mark("main loop");
  gtk_main();
  shell->cleanup_before_exit();
  ::_exit(shell->exit_code());
}

}  // namespace tasven::shell
