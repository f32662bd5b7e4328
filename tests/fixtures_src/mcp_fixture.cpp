// A small MCP server for the conformance tests that drive the transport with the official
// client: the real HTTP front with a fake handler offering the tools "echo" (answers its
// arguments as text) and "slow" (waits `ms` milliseconds, and stops when cancelled).
//
//   mcp_fixture [--keep-alive-ms N]
//
// Prints the endpoint URL on one line, then serves until its standard input closes.
// Writes no files.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_future.hpp>

#include "mcp_server/http_transport.h"

namespace asio = boost::asio;
using tasven::mcp::json;
using tasven::mcp::RpcError;
using tasven::mcp::RpcOutcome;

namespace {

json tool(const char* name, const char* description, json properties) {
  return {{"name", name},
          {"description", description},
          {"inputSchema", {{"type", "object"}, {"properties", std::move(properties)}}}};
}

json text_result(const std::string& text) {
  return {{"content", json::array({{{"type", "text"}, {"text", text}}})}, {"isError", false}};
}

asio::awaitable<RpcOutcome> handle(std::string method, json params) {
  if (method == "initialize")
    co_return json{{"protocolVersion", "2024-11-05"},
                   {"capabilities", {{"tools", json::object()}}},
                   {"serverInfo", {{"name", "mcp-fixture"}, {"version", "1.0.0"}}}};
  if (method == "ping") co_return json::object();
  if (method == "tools/list")
    co_return json{{"tools", json::array({tool("echo", "Answers its arguments.", json::object()),
                                          tool("slow", "Waits ms milliseconds.",
                                               {{"ms", {{"type", "integer"}, {"minimum", 0}}}})})}};
  if (method == "tools/call") {
    std::string name = params.value("name", "");
    json args = params.value("arguments", json::object());
    if (name == "echo") co_return text_result(args.dump());
    if (name == "slow") {
      int ms = args.value("ms", 0);
      asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(ms));
      co_await timer.async_wait(asio::use_awaitable);
      co_return text_result("waited " + std::to_string(ms) + " ms");
    }
    co_return RpcError{-32602, "tool not found"};
  }
  co_return RpcError{-32601, method};
}

using Started = std::variant<std::string, tasven::server::McpEndpoint>;

asio::awaitable<Started> start(asio::io_context& io, tasven::mcp::TransportSettings settings) {
  tasven::mcp::HandlerFactory factory = [] {
    return tasven::mcp::RequestHandler(
        [](const std::string& method, const json& params) { return handle(method, params); });
  };
  auto r = co_await tasven::mcp::start_mcp_server_with(io, std::move(factory), 0, false, settings);
  if (!r) co_return Started(r.error());
  co_return Started(*r);
}

}  // namespace

int main(int argc, char** argv) {
  tasven::mcp::TransportSettings settings;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--keep-alive-ms") == 0 && i + 1 < argc) {
      settings.keep_alive = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--keep-alive-ms N]\n", argv[0]);
      return 2;
    }
  }
  asio::io_context io;
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 2; ++i) threads.emplace_back([&io] { io.run(); });

  auto started = asio::co_spawn(io, start(io, settings), asio::use_future).get();
  int code = 0;
  if (auto* endpoint = std::get_if<tasven::server::McpEndpoint>(&started)) {
    std::cout << endpoint->url << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  } else {
    std::cerr << "mcp_fixture: " << std::get<std::string>(started) << "\n";
    code = 1;
  }
  io.stop();
  for (auto& t : threads) t.join();
  return code;
}
