/*
 * Binds two command names to coroutines that start the Hyper-Agent server or look up its endpoint,
 * each turning its outcome into an Answer: JSON when there is an endpoint, an error when the start
 * fails.
 */
#include "mcp_server/command_rows.h"

#include "base/args.h"
#include "base/command_rows.h"
#include "mcp_server/hyper_agent.h"
#include "mcp_server/openclaw.h"

namespace tasven::mcp {

using namespace base;

namespace {

using boost::asio::awaitable;
namespace asio = boost::asio;

awaitable<Answer> start_hyper_agent_body(AppState& state) {
  // The start takes its server starter and URL registrar as arguments; the command passes the real
  // ones.
  mcp::ServerStarter start = mcp::real_server_starter(state);
  mcp::UrlRegistrar registrar = mcp::register_openclaw_mcp;
  Expected<McpEndpoint> endpoint =
      co_await mcp::start_hyper_agent_server(state, std::move(start), std::move(registrar));
  if (!endpoint) co_return Answer::fail(endpoint.error());
  co_return Answer::ok(mcp::hyper_agent_status_json(*endpoint));
}
awaitable<Answer> get_hyper_agent_body(AppState& state) {
  std::optional<McpEndpoint> endpoint = co_await mcp::get_hyper_agent_endpoint(state);
  // Having no endpoint is not a failure: the answer is ok, without JSON.
  if (!endpoint) co_return Answer::ok();
  co_return Answer::ok(mcp::endpoint_json(*endpoint));
}

}  // namespace

std::vector<base::CommandRow> command_rows() {
  return {
      TASVEN_ASYNC_ROW("start_hyper_agent_server", { co_return co_await start_hyper_agent_body(app_state(c)); }),
      TASVEN_ASYNC_ROW("get_hyper_agent_endpoint", { co_return co_await get_hyper_agent_body(app_state(c)); }),
  };
}

}  // namespace tasven::mcp
