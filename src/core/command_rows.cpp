/*
 * Builds the table that ties command names to the functions of the core services. A row reads the
 * arguments it needs by name, calls one service function and wraps the outcome as an Answer. Most
 * of the work is done in plain synchronous rows; the port check is a coroutine that passes its
 * blocking probe to the runtime, and the two task commands share a lane. The rows keep no state:
 * the home folder and the tasks file path are looked up again on each call that needs them.
 */
#include "core/command_rows.h"

#include "base/args.h"
#include "base/command_rows.h"
#include "core/clipboard_image.h"
#include "core/jsdos_bundles.h"
#include "core/open_url.h"
#include "core/passwords.h"
#include "core/port_probe.h"
#include "core/skills.h"
#include "core/tasks.h"
#include "core/tool_check.h"
#include "platform/paths.h"

namespace tasven::core {

using namespace base;

namespace {

using boost::asio::awaitable;
namespace asio = boost::asio;

// The host is taken by value because a coroutine keeps its parameters in its own frame, where they
// outlive the suspension below. The context is only a reference, so it must stay alive until the
// coroutine has finished.
awaitable<Answer> check_network_port_body(CommandContext& ctx, std::string host, uint16_t port) {
  // Captures copies, so the probe owns what it reads wherever the runtime runs it.
  auto probe = [host, port] { return core::probe_tcp_port(host, port); };
  bool open = false;
  // A standard exception from the probe or from handing it over ends here, and the command still
  // answers ok, with false.
  try {
    open = co_await ctx.runtime.run_blocking(std::move(probe));
  } catch (const std::exception&) {
    open = false;  // the page takes a failed check as a closed port anyway
  }
  co_return Answer::ok(open);
}
// Starts from an explicit object, because a default JSON value is null: with no tools to report,
// the answer is {} and not null.
Answer tools_installed_answer() {
  ojson result = ojson::object();
  for (auto& [key, installed] : core::check_tools_installed()) result[key] = installed;
  return Answer::ok(std::move(result));
}
// There is no failure to pass on, since the listing skips what it cannot read. Finding no bundles
// gives an empty array.
Answer jsdos_bundles_answer() {
  ojson list = ojson::array();
  for (const auto& bundle : core::list_jsdos_bundles(core::play_folders())) list.push_back(core::to_json_value(bundle));
  return Answer::ok(std::move(list));
}

}  // namespace

// Rows whose service can fail go through answer(), which takes the Expected or Status; rows with a
// plain value use Answer::ok. Where a command has several arguments they are read into locals
// first, which fixes the order of reading; inside one call's argument list the language leaves
// that order open.
std::vector<base::CommandRow> command_rows() {
  // The braced list is copied into the vector, so CommandRow has to be copyable.
  return {
      TASVEN_ASYNC_ROW("check_network_port", {
        Args a(c);
        std::string host = a.text("host");
        uint16_t port = a.u16("port");
        co_return co_await check_network_port_body(ctx, std::move(host), port);
      }),
      TASVEN_SYNC_ROW("check_tools_installed", { return tools_installed_answer(); }),
      TASVEN_SYNC_ROW("save_clipboard_image", {
        Args a(c);
        std::string data = a.text("dataBase64"), extension = a.text("extension");
        return answer(core::save_clipboard_image(data, extension));
      }),
      TASVEN_SYNC_ROW("list_jsdos_bundles", { return jsdos_bundles_answer(); }),
      TASVEN_SYNC_ROW("read_jsdos_bundle", { Args a(c); return answer(core::read_jsdos_bundle(a.text("path"))); }),
      TASVEN_SYNC_ROW("save_jsdos_bundle", {
        Args a(c);
        std::string name = a.text("name");
        std::vector<uint8_t> data = a.bytes("data");
        return answer(core::save_jsdos_bundle(name, data, platform::home_dir()));
      }),
      // A 30 MB list took 1.6 s to save. Both run in one lane, in the order asked: a load sees
      // every save asked before it, and a save's tasks-changed is sent before a later load runs.
      TASVEN_LANE_ROW("load_tasks", Tasks, { return answer(core::load_tasks(core::tasks_file_path())); }),
      TASVEN_LANE_ROW("save_tasks", Tasks, {
        Args a(c);
        std::string data = a.text("data");
        return answer(core::save_tasks(core::tasks_file_path(), data, app_handle(c)));
      }),
      TASVEN_SYNC_ROW("save_password", {
        Args a(c);
        std::string host = a.text("host"), username = a.text("username"), password = a.text("password");
        return answer(core::save_password(host, username, password));
      }),
      TASVEN_SYNC_ROW("load_password", {
        Args a(c);
        std::string host = a.text("host"), username = a.text("username");
        return answer(core::load_password(host, username));
      }),
      TASVEN_SYNC_ROW("delete_password", {
        Args a(c);
        std::string host = a.text("host"), username = a.text("username");
        return answer(core::delete_password(host, username));
      }),
      TASVEN_SYNC_ROW("open_url", { Args a(c); return answer(core::open_url(a.text("url"))); }),
      TASVEN_SYNC_ROW("check_skill_installed", {
        Args a(c); return Answer::ok(core::check_skill_installed(a.text("name"), platform::home_dir()));
      }),
      TASVEN_SYNC_ROW("write_skill_file", {
        Args a(c);
        std::string rel_path = a.text("relPath");
        std::vector<uint8_t> bytes = a.bytes("bytes");
        return answer(core::write_skill_file(rel_path, bytes, platform::home_dir()));
      }),
      TASVEN_SYNC_ROW("check_pennox_report_exists", { return Answer::ok(core::check_pennox_report_exists(platform::home_dir())); }),
      TASVEN_SYNC_ROW("check_pennox_report_mtime", { return Answer::ok(core::check_pennox_report_mtime(platform::home_dir())); }),
  };
}

}  // namespace tasven::core
