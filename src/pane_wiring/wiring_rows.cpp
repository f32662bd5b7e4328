/*
 * Connects multi-agent mode to its two callers: command rows that check a workspace and answer
 * with the mode's report, and the callbacks through which a terminal launch gets a pane's server
 * and context text.
 */
#include "pane_wiring/wiring_rows.h"

#include "base/args.h"
#include "base/command_rows.h"
#include "pane_wiring/multi_agent.h"
#include "pane_wiring/pane_context.h"
#include "pane_wiring/pane_wiring.h"

namespace tasven::mcp {

using namespace base;

namespace {

using boost::asio::awaitable;

awaitable<Answer> enable_multi_agent_body(CommandContext& ctx, std::string workspace) {
  // The folder test may touch a slow or hung mount: not on an io thread.
  auto check = [workspace]() -> std::optional<std::string> {
    // The outcome is turned round here: nothing means the workspace was accepted, a text is the
    // refusal that becomes the command's error.
    auto report = mcp::enable_multi_agent_mode(workspace);
    if (report) return std::nullopt;
    return report.error();
  };
  std::optional<std::string> refused = co_await ctx.runtime.run_blocking(std::move(check));
  if (refused) co_return Answer::fail(*refused);
  co_return Answer::ok(mcp::multi_agent_mode_report());
}

}  // namespace

// Disabling only reads its argument and answers with the same report as enabling.
std::vector<base::CommandRow> wiring_rows() {
  return {
      TASVEN_ASYNC_ROW("enable_multi_agent_mode", {
        Args a(c);
        std::string workspace = a.text("workspace");
        a.text_list("tools");  // checked, not used: the per-pane work happens at launch
        co_return co_await enable_multi_agent_body(ctx, std::move(workspace));
      }),
      TASVEN_SYNC_ROW("disable_multi_agent_mode", {
        Args a(c); a.text("workspace"); return Answer::ok(mcp::multi_agent_mode_report());
      }),
  };
}

terminal::PaneWiring launch_pane_wiring() {
  terminal::PaneWiring wiring;
  // Not a coroutine itself: the awaitable it returns owns both strings, but refers to `state`,
  // which must outlive it.
  wiring.attach = [](AppState& state, std::string session_id, std::string tool) {
    return inject_pane_mcp(state, std::move(session_id), std::move(tool), real_server_starter(state));
  };
  wiring.context = [](const std::string& session_id) { return build_pane_context(session_id); };
  return wiring;
}

}  // namespace tasven::mcp
