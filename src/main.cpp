/*
 * Prepares the process, then runs one of two modes: `mcp-status` as first argument writes a report
 * to the standard streams, anything else starts the window.
 */
#include <signal.h>

#include <cstring>
#include <iostream>

#include "platform/log.h"
#include "platform/process.h"
#include "platform/startup_trace.h"
#include "server/mcp_status.h"
#include "shell/shell.h"

int main(int argc, char** argv) {
  tasven::platform::startup_mark("main");
  // Otherwise writing to a closed pipe or socket would end the process instead of returning an
  // error.
  signal(SIGPIPE, SIG_IGN);
  if (auto set_up = tasven::platform::set_up_process_resources(); !set_up)
    tasven::platform::log_line("[main] ", set_up.error());
  if (argc >= 2 && std::strcmp(argv[1], "mcp-status") == 0) {
    return tasven::server::run_mcp_status_report(std::cout, std::cerr);
  }
  tasven::shell::ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) options.automation = true;
  }
  return tasven::shell::run_window_mode(options);
}
