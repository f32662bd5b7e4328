// The program's 44 commands in matching order: name, mode, argument decoding and the body.
// Bodies live with their subsystems; this file only routes.
#include <boost/asio/async_result.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "core/clipboard_image.h"
#include "core/jsdos_bundles.h"
#include "core/open_url.h"
#include "core/passwords.h"
#include "core/port_probe.h"
#include "core/skills.h"
#include "core/tasks.h"
#include "core/tool_check.h"
#include "mcp_server/hyper_agent.h"
#include "mcp_server/multi_agent.h"
#include "mcp_server/openclaw.h"
#include "mcp_server/pane_context.h"
#include "mcp_server/pane_wiring.h"
#include "platform/paths.h"
#include "base/args.h"
#include "server/dispatcher.h"
#include "base/tool_config_store.h"
#include "server/window_commands.h"
#include "terminal/commands.h"
#include "terminal/launcher.h"
#include "terminal/resume.h"
#include "workspace/file_manager.h"
#include "workspace/file_ops.h"
#include "workspace/history_scan.h"
#include "workspace/listing.h"
#include "workspace/session_access.h"
#include "workspace/watch_commands.h"

namespace tasven::server {

using namespace base;

namespace {

using boost::asio::awaitable;
namespace asio = boost::asio;

// Subsystems that are not built yet answer this for their commands.
Answer not_implemented(std::string_view name) { return Answer::fail("not implemented yet: " + std::string(name)); }

// The shell fills these in for every call from the page; a call without them is rejected
// instead of reaching a body that would dereference nothing.
Window& calling_window(const CommandCall& c) {
  if (!c.window) throw ArgError{"command " + c.name + " needs the calling window, and this call has none"};
  return *c.window;
}
AppHandle& app_handle(const CommandCall& c) {
  if (!c.app) throw ArgError{"command " + c.name + " needs the application handle, and this call has none"};
  return *c.app;
}

AppState& app_state(const CommandCall& c) {
  if (!c.state) throw ArgError{"command " + c.name + " needs the application state, and this call has none"};
  return *c.state;
}

Answer answer(const Status& s) { return s ? Answer::ok() : Answer::fail(s.error()); }

// Bytes go to the page as one binary value, written out as an array of numbers by the shell.
ojson answer_value(std::vector<uint8_t> bytes) { return ojson::binary(std::move(bytes)); }
ojson answer_value(std::string text) { return ojson(std::move(text)); }
ojson answer_value(std::optional<std::string> text) { return text ? ojson(std::move(*text)) : ojson(nullptr); }

template <class T>
Answer answer(Expected<T> r) {
  if (!r) return Answer::fail(r.error());
  return Answer::ok(answer_value(std::move(*r)));
}

awaitable<Answer> check_network_port_body(CommandContext& ctx, std::string host, uint16_t port) {
  auto probe = [host, port] { return core::probe_tcp_port(host, port); };
  bool open = false;
  try {
    open = co_await ctx.runtime.run_blocking(std::move(probe));
  } catch (const std::exception&) {
    open = false;  // the page takes a failed check as a closed port anyway
  }
  co_return Answer::ok(open);
}

Answer tools_installed_answer() {
  ojson result = ojson::object();
  for (auto& [key, installed] : core::check_tools_installed()) result[key] = installed;
  return Answer::ok(std::move(result));
}

Answer jsdos_bundles_answer() {
  ojson list = ojson::array();
  for (const auto& bundle : core::list_jsdos_bundles(core::play_folders())) list.push_back(core::to_json_value(bundle));
  return Answer::ok(std::move(list));
}

// Runs `job` on the blocking pool. A job that cannot be joined (it threw) gives
// `failure` followed by its text. `failure` is a plain pointer: g++ 12 destroys a
// std::string temporary written inside a co_await expression twice.
template <class T, class F>
awaitable<Expected<T>> run_joined(CommandContext& ctx, F job, const char* failure) {
  std::optional<T> result;
  std::string what;
  try {
    result = co_await ctx.runtime.run_blocking(std::move(job));
  } catch (const std::exception& e) {
    what = e.what();
  }
  if (!result) co_return fail(failure + what);
  co_return std::move(*result);
}

awaitable<Answer> terminal_start_body(CommandCall& c, CommandContext& ctx, terminal::LaunchRequest r) {
  AppState& state = app_state(c);
  std::shared_ptr<AppHandle> app = c.app;
  app_handle(c);
  std::optional<terminal::PaneInjection> injection;
  if (r.tool && (*r.tool == "claude" || *r.tool == "codex" || *r.tool == "gemini") &&
      terminal::is_multi_agent_pane(r.session_id)) {
    auto wired = co_await mcp::inject_pane_mcp(state, r.session_id, *r.tool, mcp::real_server_starter(state));
    if (!wired) co_return Answer::fail(wired.error());
    injection = std::move(*wired);
  }
  std::string context;
  if (terminal::is_multi_agent_pane(r.session_id) && r.tool == "claude") context = mcp::build_pane_context(r.session_id);
  auto job = [app, &state, map = state.session_map, r, injection, context] {
    return terminal::start_terminal_session(app, state, map, r, injection, context);
  };
  Expected<Status> outcome = co_await run_joined<Status>(ctx, std::move(job), "Spawn task join failed: ");
  if (!outcome) co_return Answer::fail(outcome.error());
  co_return answer(*outcome);
}

awaitable<Answer> native_history_body(CommandContext& ctx) {
  auto scan = [] { return history::to_json(history::scan_native_sessions()); };
  Expected<ojson> list = co_await run_joined<ojson>(ctx, std::move(scan), "History task join failed: ");
  if (!list) co_return Answer::fail(list.error());
  co_return Answer::ok(std::move(*list));
}

template <class T, class ToJson>
Answer answer(Expected<T> v, ToJson to_json) {
  return v ? Answer::ok(to_json(*v)) : Answer::fail(v.error());
}

awaitable<Answer> enable_multi_agent_body(CommandContext& ctx, std::string workspace) {
  // The folder test may touch a slow or hung mount: not on an io thread.
  auto check = [workspace]() -> std::optional<std::string> {
    auto report = mcp::enable_multi_agent_mode(workspace);
    if (report) return std::nullopt;
    return report.error();
  };
  std::optional<std::string> refused = co_await ctx.runtime.run_blocking(std::move(check));
  if (refused) co_return Answer::fail(*refused);
  co_return Answer::ok(mcp::multi_agent_mode_report());
}

awaitable<Answer> start_hyper_agent_body(AppState& state) {
  mcp::ServerStarter start = mcp::real_server_starter(state);
  mcp::UrlRegistrar registrar = mcp::register_openclaw_mcp;
  Expected<McpEndpoint> endpoint =
      co_await mcp::start_hyper_agent_server(state, std::move(start), std::move(registrar));
  if (!endpoint) co_return Answer::fail(endpoint.error());
  co_return Answer::ok(mcp::hyper_agent_status_json(*endpoint));
}

awaitable<Answer> get_hyper_agent_body(AppState& state) {
  std::optional<McpEndpoint> endpoint = co_await mcp::get_hyper_agent_endpoint(state);
  if (!endpoint) co_return Answer::ok();
  co_return Answer::ok(mcp::endpoint_json(*endpoint));
}

// Input waits while the pane's program does not read (up to two seconds). It is written on
// the pane's own input thread, in the order it arrives, and answered from there: the serial
// worker, which every other synchronous command waits for, goes on at once.
Answer queued_input(CommandCall& c, const std::string& id, std::string data, bool track_status) {
  std::shared_ptr<Responder> responder = c.responder;
  terminal::queue_input(app_state(c).session_map, id, std::move(data), track_status,
                        [responder](const Status& s) { responder->answer(answer(s)); });
  return Answer::later();
}

// A paste copies whole trees (a 3 GB copy held every keystroke for 12 s on the serial
// worker): it runs on the file-operation threads and answers when done.
awaitable<Answer> fs_paste_body(CommandContext& ctx, std::string action, std::string src, std::string target) {
  auto paste = [action, src, target] { return explorer::fs_paste(action, src, target); };
  Status done = co_await util::run_on(ctx.runtime.file_ops(), std::move(paste));
  co_return answer(done);
}

awaitable<Answer> pick_folder_body(AppHandle& app) {
  auto chosen = co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::optional<std::string>)>(
      [&app](auto handler) {
        auto shared = std::make_shared<decltype(handler)>(std::move(handler));
        app.pick_folder([shared](std::optional<std::string> path) {
          auto ex = asio::get_associated_executor(*shared);
          asio::post(ex, [shared, path = std::move(path)]() mutable { (*shared)(std::move(path)); });
        });
      },
      asio::use_awaitable);
  if (!chosen) co_return Answer::fail("cancelled");
  co_return Answer::ok(*chosen);
}

#define SYNC(name, ...) CommandRow{name, Mode::Sync, []([[maybe_unused]] CommandCall& c, [[maybe_unused]] CommandContext& ctx) -> Answer __VA_ARGS__, {}}
#define ASYNC(name, ...) \
  CommandRow{name, Mode::Async, {}, []([[maybe_unused]] CommandCall& c, [[maybe_unused]] CommandContext& ctx) -> awaitable<Answer> __VA_ARGS__}

std::vector<CommandRow> make_table() {
  return {
      ASYNC("pick_folder", { co_return co_await pick_folder_body(app_handle(c)); }),
      SYNC("window_minimize", { window_minimize(calling_window(c)); return Answer::ok(); }),
      SYNC("window_maximize", { window_maximize(calling_window(c)); return Answer::ok(); }),
      SYNC("window_close", { window_close(calling_window(c), app_handle(c)); return Answer::ok(); }),
      SYNC("show_main_window", { show_main_window(app_handle(c)); return Answer::ok(); }),
      ASYNC("vado_terminal_start", {
        Args a(c);
        terminal::LaunchRequest r{a.text("sessionId"), a.opt_text("tool"), a.opt_text("toolData"), a.u16("cols"),
                                  a.u16("rows"), a.opt_text("themeMode"), a.opt_text("locale"), a.opt_text("cwd")};
        co_return co_await terminal_start_body(c, ctx, std::move(r));
      }),
      SYNC("vado_terminal_input", {
        Args a(c);
        std::string id = a.text("sessionId"), data = a.text("data");
        return queued_input(c, id, std::move(data), true);
      }),
      SYNC("vado_terminal_raw_write", {
        Args a(c);
        std::string id = a.text("sessionId"), data = a.text("data");
        return queued_input(c, id, std::move(data), false);
      }),
      SYNC("vado_terminal_kill", {
        Args a(c);
        return answer(terminal::terminal_kill(app_state(c).session_map, a.text("sessionId")));
      }),
      SYNC("vado_terminal_resize", {
        Args a(c);
        std::string id = a.text("sessionId");
        uint16_t cols = a.u16("cols"), rows = a.u16("rows");
        return answer(terminal::terminal_resize(app_state(c).session_map, id, cols, rows));
      }),
      SYNC("vado_terminal_resume", {
        Args a(c);
        // sessionId is the tab the tool runs under, savedSessionId the record resumed.
        terminal::ResumeRequest r{a.text("sessionId"), a.text("savedSessionId"), a.text("tool"),
                                  a.text("sessionToken"), a.u16("cols"), a.u16("rows"), a.text("cwd")};
        app_handle(c);
        return answer(terminal::resume_terminal_session(c.app, app_state(c), app_state(c).session_map, r));
      }),
      ASYNC("get_native_history", { co_return co_await native_history_body(ctx); }),
      SYNC("read_native_session", {
        Args a(c);
        return answer(history::read_native_session(a.text("filePath")), [](std::string& t) { return std::move(t); });
      }),
      ASYNC("check_network_port", {
        Args a(c);
        std::string host = a.text("host");
        uint16_t port = a.u16("port");
        co_return co_await check_network_port_body(ctx, std::move(host), port);
      }),
      SYNC("check_tools_installed", { return tools_installed_answer(); }),
      SYNC("start_fs_watcher", {
        Args a(c);
        std::string path = a.text("path");
        app_handle(c);
        return answer(explorer::start_fs_watcher(app_state(c), c.app, path));
      }),
      SYNC("stop_fs_watcher", { return answer(explorer::stop_fs_watcher(app_state(c))); }),
      SYNC("save_clipboard_image", {
        Args a(c);
        std::string data = a.text("dataBase64"), extension = a.text("extension");
        return answer(core::save_clipboard_image(data, extension));
      }),
      SYNC("list_drives", { return Answer::ok(explorer::to_json(explorer::list_drives())); }),
      SYNC("list_directory", {
        Args a(c);
        return answer(explorer::list_directory(a.text("path")), [](const auto& l) { return explorer::to_json(l); });
      }),
      SYNC("show_in_folder", { Args a(c); return answer(explorer::show_in_folder(a.text("path"))); }),
      SYNC("fs_delete", { Args a(c); return answer(explorer::fs_delete(a.text("path"))); }),
      SYNC("fs_rename", {
        Args a(c);
        std::string path = a.text("path"), new_name = a.text("newName");
        return answer(explorer::fs_rename(path, new_name));
      }),
      ASYNC("fs_paste", {
        Args a(c);
        std::string action = a.text("action"), src = a.text("srcPath"), target = a.text("targetDir");
        co_return co_await fs_paste_body(ctx, std::move(action), std::move(src), std::move(target));
      }),
      SYNC("list_jsdos_bundles", { return jsdos_bundles_answer(); }),
      SYNC("read_jsdos_bundle", { Args a(c); return answer(core::read_jsdos_bundle(a.text("path"))); }),
      SYNC("save_jsdos_bundle", {
        Args a(c);
        std::string name = a.text("name");
        std::vector<uint8_t> data = a.bytes("data");
        return answer(core::save_jsdos_bundle(name, data, platform::home_dir()));
      }),
      SYNC("load_tasks", { return answer(core::load_tasks(core::tasks_file_path())); }),
      SYNC("save_tasks", {
        Args a(c);
        std::string data = a.text("data");
        return answer(core::save_tasks(core::tasks_file_path(), data, app_handle(c)));
      }),
      SYNC("save_password", {
        Args a(c);
        std::string host = a.text("host"), username = a.text("username"), password = a.text("password");
        return answer(core::save_password(host, username, password));
      }),
      SYNC("load_password", {
        Args a(c);
        std::string host = a.text("host"), username = a.text("username");
        return answer(core::load_password(host, username));
      }),
      SYNC("delete_password", {
        Args a(c);
        std::string host = a.text("host"), username = a.text("username");
        return answer(core::delete_password(host, username));
      }),
      SYNC("open_url", { Args a(c); return answer(core::open_url(a.text("url"))); }),
      SYNC("check_skill_installed", {
        Args a(c); return Answer::ok(core::check_skill_installed(a.text("name"), platform::home_dir()));
      }),
      SYNC("write_skill_file", {
        Args a(c);
        std::string rel_path = a.text("relPath");
        std::vector<uint8_t> bytes = a.bytes("bytes");
        return answer(core::write_skill_file(rel_path, bytes, platform::home_dir()));
      }),
      SYNC("check_pennox_report_exists", { return Answer::ok(core::check_pennox_report_exists(platform::home_dir())); }),
      SYNC("check_pennox_report_mtime", { return Answer::ok(core::check_pennox_report_mtime(platform::home_dir())); }),
      ASYNC("enable_multi_agent_mode", {
        Args a(c);
        std::string workspace = a.text("workspace");
        a.text_list("tools");  // checked, not used: the per-pane work happens at launch
        co_return co_await enable_multi_agent_body(ctx, std::move(workspace));
      }),
      SYNC("disable_multi_agent_mode", {
        Args a(c); a.text("workspace"); return Answer::ok(mcp::multi_agent_mode_report());
      }),
      ASYNC("start_hyper_agent_server", { co_return co_await start_hyper_agent_body(app_state(c)); }),
      ASYNC("get_hyper_agent_endpoint", { co_return co_await get_hyper_agent_body(app_state(c)); }),
      SYNC("get_tool_config", { Args a(c); return Answer::ok(to_json_value(get_tool_entry(a.text("tool")))); }),
      SYNC("get_all_tool_configs", { return Answer::ok(tool_configs_to_json(load_tool_configs())); }),
      SYNC("set_tool_config", {
        Args a(c);
        std::string tool = a.text("tool");
        ToolConfigEntry entry = a.tool_config("entry");
        return answer(set_tool_config(tool, entry));
      }),
  };
}

#undef SYNC
#undef ASYNC

}  // namespace

const std::vector<CommandRow>& command_table() {
  static const std::vector<CommandRow> table = make_table();
  return table;
}

}  // namespace tasven::server
