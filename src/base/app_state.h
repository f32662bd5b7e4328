#pragma once
// The one application-wide state. Created once at start-up and never destroyed.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/async_mutex.h"
#include "util/gate.h"
#include "util/guarded.h"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio
namespace tasven::terminal {
struct TerminalSession;
}
namespace tasven::workspace {
class FsWatcher;
}
namespace tasven::mcp {
struct McpServerState;
}

namespace tasven::base {

// Where one MCP server listens.
struct McpEndpoint {
  std::string url;
  uint16_t port = 0;
  uint32_t pid = 0;
  uint64_t started_at = 0;
};

// A server this program started: where it listens, and what stops it (it then refuses new
// connections). Without `stop` it serves until the process ends.
struct StartedServer {
  McpEndpoint endpoint;
  std::function<void()> stop;
};

// A value behind its own blocking mutex.
template <class T>
struct Locked {
  std::mutex mutex;
  T value;
};

using SessionMap = std::unordered_map<std::string, std::shared_ptr<terminal::TerminalSession>>;

struct AppState {
  // Copies of this handle go to the pseudo-terminal spawn, each session's output emitter
  // and each MCP server.
  std::shared_ptr<util::Guarded<SessionMap>> session_map = std::make_shared<util::Guarded<SessionMap>>();
  Locked<std::shared_ptr<workspace::FsWatcher>> fs_watcher;
  // pane id -> its server while the pane's wiring is in use (pane_wiring_uses); held only for
  // one look-up, insertion, removal or copy.
  AsyncMutex pane_servers_lock;
  std::map<std::string, StartedServer> pane_servers;
  // Held across a whole server start (pane servers and the global server share it).
  AsyncMutex mcp_start_lock;
  AsyncMutex hyper_agent_lock;
  // Session id of every multi-agent pane whose wiring (its server and files) is in use ->
  // the launches on their way and the sessions that use it. Held across every write and
  // removal of pane files, Gemini extension links and Gemini CLI's enablement file, which
  // panes share; taken after pane_servers_lock where both are held.
  Locked<std::map<std::string, uint32_t>> pane_wiring_uses;
  std::optional<McpEndpoint> hyper_agent_endpoint;
  // The hook server's port, 0 while there is none. Stored once by the set-up step.
  std::atomic<uint16_t> hook_port{0};
  // The words that run the hook forwarder script (its interpreter, options and path), which
  // Codex and a pane's Gemini CLI are given to report their turns; empty when the script
  // could not be written or there is no python3. Written once, before hooks_installed opens.
  std::vector<std::string> hook_forwarder;
  // Shut while the Claude Code hooks are being installed (off the main thread, at set-up);
  // an agent's launch waits here so that it finds the script and its settings in place.
  util::Gate hooks_installed{true};
  // The runtime's io threads (MCP servers run there) and its blocking pool; set once where
  // the runtime is made, before any command runs.
  boost::asio::io_context* io = nullptr;
  boost::asio::thread_pool* blocking = nullptr;
  // What every MCP server of this run shares (the pane tools' readings and hand-overs); made
  // once with the runtime, before any command runs.
  std::shared_ptr<const mcp::McpServerState> mcp_servers;
};

}  // namespace tasven::base
