/*
 * Starts the global MCP server on first demand and keeps its endpoint in the AppState, from where
 * later calls are answered. A start holds mcp_start_lock from the second look at that endpoint to
 * the end, but takes hyper_agent_lock only for the short reads and the store, so readers of the
 * endpoint do not wait for a whole start. A small file in the program folder carries the port from
 * one run to the next. Reading it, writing it and calling the registrar all go through run_on_pool
 * with state.blocking.
 */
#include "mcp_server/hyper_agent.h"

#include "util/file_text.h"
#include "platform/paths.h"
#include "platform/atomic_file.h"
#include "util/unicode_space.h"
#include "util/utf8.h"

namespace tasven::mcp {

namespace fs = std::filesystem;
namespace asio = boost::asio;

namespace {

std::optional<uint16_t> read_remembered_port() {
  auto path = hyper_agent_port_path();
  if (!path) return std::nullopt;
  util::FileText read = util::read_file_text(*path);
  if (!read.text || !util::is_valid_utf8(*read.text)) return std::nullopt;
  return parse_remembered_port(*read.text);
}

// Failures only mean that the next run does not get its old port back.
void remember_port(uint16_t port) {
  auto path = hyper_agent_port_path();
  if (!path) return;
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return;
  platform::write_file_atomic(*path, std::to_string(port));
}

}  // namespace

std::optional<fs::path> hyper_agent_port_path() {
  auto dir = platform::program_dir();
  if (!dir) return std::nullopt;
  return *dir / "hyper-agent-port";
}

// For example, " +8080\n" gives 8080, while "++80" and "+ 80" give none, since after one sign only
// digits may follow.
std::optional<uint16_t> parse_remembered_port(std::string_view text) {
  while (!text.empty()) {
    // White space may take several bytes, so the step is the length that space_at reports.
    size_t n = util::space_at(text, 0);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  text = util::trim_end(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked after each digit, so value is at most 65535 before the next multiplication and a
    // long run of digits cannot overflow 32 bits.
    if (value > 65535) return std::nullopt;
  }
  // 0 stands for "any port" in the call to the starter, so it cannot be a remembered one.
  if (value == 0) return std::nullopt;
  return static_cast<uint16_t>(value);
}

nlohmann::ordered_json endpoint_json(const base::McpEndpoint& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["url"] = e.url;
  j["port"] = e.port;
  j["pid"] = e.pid;
  j["started_at"] = e.started_at;
  return j;
}

nlohmann::ordered_json hyper_agent_status_json(const base::McpEndpoint& e) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["endpoint"] = endpoint_json(e);
  return j;
}

asio::awaitable<Expected<base::McpEndpoint>> start_hyper_agent_server(base::AppState& state, ServerStarter start,
                                                                        UrlRegistrar register_url) {
  {
    // The scope frees this lock before mcp_start_lock is awaited: a start in progress holds that
    // one and needs this one to store its endpoint, so keeping it here would block both.
    auto held = co_await state.hyper_agent_lock.lock();
    if (state.hyper_agent_endpoint) {
      Expected<base::McpEndpoint> found = *state.hyper_agent_endpoint;
      co_return found;
    }
  }

  // Held to the end: concurrent calls start one server, and no pane server starts while
  // this one is being started and registered.
  auto starting = co_await state.mcp_start_lock.lock();
  {
    // Looked up again because another call may have finished its start while this one waited for
    // mcp_start_lock.
    auto held = co_await state.hyper_agent_lock.lock();
    if (state.hyper_agent_endpoint) {
      Expected<base::McpEndpoint> found = *state.hyper_agent_endpoint;
      co_return found;
    }
  }

  auto read_port = [] { return read_remembered_port(); };
  std::optional<uint16_t> remembered = co_await util::run_on_pool(state.blocking, std::move(read_port));

  auto start_op = start(std::nullopt, remembered.value_or(0));
  Expected<base::StartedServer> started = co_await std::move(start_op);
  // Nothing has been stored at this point, so the next call tries a fresh start.
  if (!started) {
    Expected<base::McpEndpoint> failed = fail("hyper-agent mcp spawn: " + started.error());
    co_return failed;
  }

  // A remembered port that was busy stays in the file, so the next run tries it again.
  const base::McpEndpoint endpoint = started->endpoint;
  // Remembered 5000 but bound 5001: true, and the file keeps 5000. With nothing remembered it is
  // false, and the bound port is written.
  bool keep_file = remembered && *remembered != endpoint.port;
  {
    // Stored before the port file and the registration are dealt with, so other callers can
    // already get the endpoint while those run.
    auto held = co_await state.hyper_agent_lock.lock();
    state.hyper_agent_endpoint = endpoint;
  }
  auto finish = [keep_file, port = endpoint.port, url = endpoint.url, register_url = std::move(register_url)] {
    if (!keep_file) remember_port(port);
    if (register_url) register_url(url);
  };
  co_await util::run_on_pool(state.blocking, std::move(finish));
  Expected<base::McpEndpoint> out = endpoint;
  co_return out;
}

asio::awaitable<std::optional<base::McpEndpoint>> get_hyper_agent_endpoint(base::AppState& state) {
  auto held = co_await state.hyper_agent_lock.lock();
  std::optional<base::McpEndpoint> copy = state.hyper_agent_endpoint;
  co_return copy;
}

}  // namespace tasven::mcp
