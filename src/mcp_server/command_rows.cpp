#include "mcp_server/command_rows.h"

#include "base/args.h"
#include "base/command_rows.h"
#include "mcp_server/hyper_agent.h"
#include "mcp_server/multi_agent.h"
#include "mcp_server/openclaw.h"
#include "mcp_server/pane_context.h"
#include "mcp_server/pane_wiring.h"

namespace tasven::mcp {

using namespace base;

namespace {

using boost::asio::awaitable;
namespace asio = boost::asio;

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

}  // namespace

std::vector<base::CommandRow> command_rows() {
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
      TASVEN_ASYNC_ROW("start_hyper_agent_server", { co_return co_await start_hyper_agent_body(app_state(c)); }),
      TASVEN_ASYNC_ROW("get_hyper_agent_endpoint", { co_return co_await get_hyper_agent_body(app_state(c)); }),
  };
}

terminal::PaneWiring launch_pane_wiring() {
  terminal::PaneWiring wiring;
  wiring.attach = [](AppState& state, std::string session_id, std::string tool) {
    return inject_pane_mcp(state, std::move(session_id), std::move(tool), real_server_starter(state));
  };
  wiring.context = [](const std::string& session_id) { return build_pane_context(session_id); };
  return wiring;
}

}  // namespace tasven::mcp
