// The program's 44 commands in matching order. Each subsystem exports its rows beside their
// bodies; this file gathers them and puts them in the order the page's commands are listed.
#include <stdexcept>
#include <string>
#include <string_view>

#include "base/tool_config_rows.h"
#include "core/command_rows.h"
#include "mcp_server/command_rows.h"
#include "pane_wiring/wiring_rows.h"
#include "server/dispatcher.h"
#include "server/window_rows.h"
#include "terminal/command_rows.h"
#include "workspace/command_rows.h"

namespace tasven::server {

using namespace base;

namespace {

// A row's place in the table comes from this list alone, not from the subsystem that exports it. A
// new command needs both a row and its name here; with only one of the two, make_table() throws.
constexpr std::string_view kCommandOrder[] = {
  "pick_folder", "window_minimize", "window_maximize", "window_close", "show_main_window", "vado_terminal_start",
  "vado_terminal_input", "vado_terminal_raw_write", "vado_terminal_kill", "vado_terminal_resize",
  "vado_terminal_resume", "get_native_history", "read_native_session", "check_network_port", "check_tools_installed",
  "start_fs_watcher", "stop_fs_watcher", "save_clipboard_image", "list_drives", "list_directory", "show_in_folder",
  "fs_delete", "fs_rename", "fs_paste", "list_jsdos_bundles", "read_jsdos_bundle", "save_jsdos_bundle", "load_tasks",
  "save_tasks", "save_password", "load_password", "delete_password", "open_url", "check_skill_installed",
  "write_skill_file", "check_pennox_report_exists", "check_pennox_report_mtime", "enable_multi_agent_mode",
  "disable_multi_agent_mode", "start_hyper_agent_server", "get_hyper_agent_endpoint", "get_tool_config",
  "get_all_tool_configs", "set_tool_config",
};

std::vector<CommandRow> make_table() {
  std::vector<std::vector<CommandRow>> parts{
      window_rows(), terminal::command_rows(mcp::launch_pane_wiring()), workspace::command_rows(),
      core::command_rows(), mcp::command_rows(), mcp::wiring_rows(), tool_config_rows(),
  };
  std::vector<CommandRow> table;
  for (std::string_view name : kCommandOrder) {
    // Points into `parts`, which stays unchanged until the function returns; the table gets a copy
    // of the row.
    const CommandRow* found = nullptr;
    for (const auto& rows : parts)
      for (const auto& row : rows)
        if (row.name == name) {
          // The search goes on after the first match, so that a second row of the same name is
          // noticed.
          if (found) throw std::logic_error("command " + std::string(name) + " has two rows");
          found = &row;
        }
    if (!found) throw std::logic_error("command " + std::string(name) + " has no row");
    table.push_back(*found);
  }
  // By now each listed name has exactly one row, so a surplus is a row whose name the list lacks:
  // 45 rows against 44 names throws.
  size_t gathered = 0;
  for (const auto& rows : parts) gathered += rows.size();
  if (gathered != table.size()) throw std::logic_error("a subsystem exports a command outside the list");
  return table;
}

}  // namespace

const std::vector<CommandRow>& command_table() {
  // Built on the first call, by one thread even if several arrive together. It never changes
  // afterwards, so the dispatcher can hand pointers to its rows to other threads.
  static const std::vector<CommandRow> table = make_table();
  return table;
}

}  // namespace tasven::server
