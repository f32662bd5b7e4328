#include "workspace/command_rows.h"

#include "base/args.h"
#include "base/command_rows.h"
#include "workspace/file_manager.h"
#include "workspace/file_ops.h"
#include "workspace/history_scan.h"
#include "workspace/listing.h"
#include "workspace/session_access.h"
#include "workspace/watch_commands.h"

namespace tasven::workspace {

using namespace base;

namespace {

using boost::asio::awaitable;
namespace asio = boost::asio;

awaitable<Answer> native_history_body(CommandContext& ctx) {
  auto scan = [] { return workspace::to_json(workspace::scan_native_sessions()); };
  Expected<ojson> list = co_await run_joined<ojson>(ctx, std::move(scan), "History task join failed: ");
  if (!list) co_return Answer::fail(list.error());
  co_return Answer::ok(std::move(*list));
}
// A paste copies whole trees (a 3 GB copy held every keystroke for 12 s on the serial
// worker): it runs on the file-operation threads and answers when done.
awaitable<Answer> fs_paste_body(CommandContext& ctx, std::string action, std::string src, std::string target) {
  auto paste = [action, src, target] { return workspace::fs_paste(action, src, target); };
  Status done = co_await util::run_on(ctx.runtime.file_ops(), std::move(paste));
  co_return answer(done);
}

}  // namespace

std::vector<base::CommandRow> command_rows() {
  return {
      TASVEN_ASYNC_ROW("get_native_history", { co_return co_await native_history_body(ctx); }),
      // The long ones (measured: a folder of 200,000 entries listed in 5 s, a 300 MB session read
      // in 7 s, a file manager that does not answer waited for 5 s) each run in a lane of their
      // own. Listings keep their order: the explorer shows the last answer for a folder it lists
      // again, so an older listing must not arrive after a newer one.
      TASVEN_LANE_ROW("read_native_session", SessionFiles, {
        Args a(c);
        return answer(workspace::read_native_session(a.text("filePath")), [](std::string& t) { return std::move(t); });
      }),
      TASVEN_SYNC_ROW("start_fs_watcher", {
        Args a(c);
        std::string path = a.text("path");
        app_handle(c);
        return answer(workspace::start_fs_watcher(app_state(c), c.app, path));
      }),
      TASVEN_SYNC_ROW("stop_fs_watcher", { return answer(workspace::stop_fs_watcher(app_state(c))); }),
      TASVEN_SYNC_ROW("list_drives", { return Answer::ok(workspace::to_json(workspace::list_drives())); }),
      TASVEN_LANE_ROW("list_directory", Listings, {
        Args a(c);
        return answer(workspace::list_directory(a.text("path")), [](auto& l) { return workspace::to_json(std::move(l)); });
      }),
      TASVEN_LANE_ROW("show_in_folder", FileManager, { Args a(c); return answer(workspace::show_in_folder(a.text("path"))); }),
      TASVEN_SYNC_ROW("fs_delete", { Args a(c); return answer(workspace::fs_delete(a.text("path"))); }),
      TASVEN_SYNC_ROW("fs_rename", {
        Args a(c);
        std::string path = a.text("path"), new_name = a.text("newName");
        return answer(workspace::fs_rename(path, new_name));
      }),
      TASVEN_ASYNC_ROW("fs_paste", {
        Args a(c);
        std::string action = a.text("action"), src = a.text("srcPath"), target = a.text("targetDir");
        co_return co_await fs_paste_body(ctx, std::move(action), std::move(src), std::move(target));
      }),
  };
}

}  // namespace tasven::workspace
