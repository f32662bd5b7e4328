// Rewrites one of the program's files in a loop, alternating between two contents, through
// the program's own code, until it is killed. The crash tests kill it at random moments
// and look at what is left on disk.
//
//   rewriter tasks FILE FIRST          save_tasks with two task lists
//   rewriter tools FILE FIRST          set_tool_config with two entries for one tool
//   rewriter openclaw FILE FIRST       register_openclaw_mcp_at with two URLs
//   rewriter claude HOME1 HOME2 FIRST  install_claude_hooks for two homes whose .claude
//                                      folder is the same one, so settings.json alternates
//                                      between two script paths
//
// FIRST (0 or 1) is the content written first.
// The two contents of each kind come from rewriter_contents.h, which the tests read too.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/tasks.h"
#include "fixtures_src/rewriter_contents.h"
#include "hook_installer/hook_installer.h"
#include "mcp_server/openclaw.h"
#include "base/tool_config_store.h"

namespace {

using namespace tasven;

// Events go nowhere: only the file matters here.
class NoWindows : public base::AppHandle {
 public:
  std::shared_ptr<base::Window> window_by_label(std::string_view) override { return nullptr; }
  bool request_exit(int) override { return false; }
  void cleanup_before_exit() override {}
  void emit(std::string_view, std::string) override {}
  void pick_folder(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
};

int usage() {
  std::fputs("usage: rewriter tasks|tools|openclaw FILE FIRST, or rewriter claude HOME1 HOME2 FIRST\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return usage();
  const std::string mode = argv[1];
  const std::filesystem::path target = argv[2];
  const int first = argv[argc - 1][0] == '1' ? 1 : 0;
  NoWindows app;
  for (unsigned long round = 0;; ++round) {
    const int which = static_cast<int>((round + first) % 2);
    bool ok = true;
    if (mode == "tasks") {
      ok = static_cast<bool>(core::save_tasks(target, test::rewriter::task_list(which), app));
    } else if (mode == "tools") {
      ok = static_cast<bool>(base::set_tool_config(target, "codex", test::rewriter::tool_entry(which)));
    } else if (mode == "openclaw") {
      auto outcome = mcp::register_openclaw_mcp_at(target, test::rewriter::openclaw_url(which));
      ok = outcome == mcp::OpenClawOutcome::Written || outcome == mcp::OpenClawOutcome::Current;
    } else if (mode == "claude" && argc == 5) {
      hooks::install_claude_hooks(std::filesystem::path(argv[2 + which]), std::filesystem::path("python3"));
    } else {
      return usage();
    }
    if (!ok) {
      std::fprintf(stderr, "rewriter: %s write %lu failed\n", mode.c_str(), round);
      return 1;
    }
  }
}
