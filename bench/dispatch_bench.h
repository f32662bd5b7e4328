#pragma once
// What the benchmark programs that run commands through the real dispatcher share: a
// sandboxed environment, an application handle that shows nothing, and calls dispatched as
// the shell dispatches them, timed from the hand-over to the answer.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_state.h"
#include "base/command.h"
#include "base/runtime.h"
#include "base/shell_api.h"
#include "mcp_server/mcp.h"
#include "server/dispatcher.h"

namespace tasven::bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

class NullApp : public base::AppHandle {
 public:
  std::shared_ptr<base::Window> window_by_label(std::string_view) override { return nullptr; }
  bool request_exit(int) override { return false; }
  void cleanup_before_exit() override {}
  void emit(std::string_view, std::string) override {}
  void pick_folder(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }
};

// Waits for one event with a deadline.
class Latch {
 public:
  void open() {
    std::lock_guard l(m_);
    open_ = true;
    cv_.notify_all();
  }
  bool is_open() {
    std::lock_guard l(m_);
    return open_;
  }
  bool wait(std::chrono::milliseconds d) {
    std::unique_lock l(m_);
    return cv_.wait_for(l, d, [&] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A call on its way: the time from its hand-over to its answer once it has one. The answer's
// value is not kept: copying a 300 MB text would be timed as part of the next call.
struct Dispatched {
  Latch answered;
  Clock::time_point handed_over = Clock::now();
  double ms = -1;
  bool is_error = false;
  std::string error;
};

struct DispatchBench {
  base::Runtime runtime;
  base::AppState state;
  std::shared_ptr<NullApp> app = std::make_shared<NullApp>();
  base::CommandContext ctx{runtime};

  DispatchBench() {
    state.io = &runtime.io();
    state.blocking = &runtime.blocking();
    state.mcp_servers = mcp::make_server_state(state.session_map, runtime.blocking(), runtime.pane_readers());
  }

  // Dispatches as the shell does and returns at once.
  std::shared_ptr<Dispatched> start(const std::string& name, base::json args) {
    auto d = std::make_shared<Dispatched>();
    base::CommandCall call;
    call.name = name;
    call.payload = std::move(args);
    call.app = app;
    call.state = &state;
    call.responder = std::make_shared<base::Responder>([d](const base::Answer& a) {
      d->ms = ms_since(d->handed_over);
      d->is_error = a.is_error;
      d->error = a.error;
      d->answered.open();
    });
    d->handed_over = Clock::now();
    server::dispatch_command(std::move(call), ctx);
    return d;
  }

  // Dispatches and returns the answer time in ms (negative: no answer within 60 s).
  double command(const std::string& name, base::json args) {
    auto d = start(name, std::move(args));
    if (!d->answered.wait(std::chrono::seconds(60))) return -1;
    return d->ms;
  }
};

struct Figures {
  std::vector<double> ms;
  void add(double v) { ms.push_back(v); }
  double median() const {
    if (ms.empty()) return 0;
    auto v = ms;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  // A call that never answered counts as a billion milliseconds.
  double worst() const {
    double w = 0;
    for (double v : ms) w = v < 0 ? 1e9 : std::max(w, v);
    return w;
  }
};

// HOME, TMPDIR and XDG_* in a fresh temporary folder named after `prefix`; its path, or
// nothing when it cannot be made.
inline std::optional<std::filesystem::path> make_sandbox(const std::string& prefix) {
  namespace fs = std::filesystem;
  std::string tmpl = "/tmp/" + prefix + "-XXXXXX";
  if (!::mkdtemp(tmpl.data())) return std::nullopt;
  const fs::path root = tmpl;
  for (const char* d : {"home", "tmp", "runtime", "config", "data", "cache"}) fs::create_directories(root / d);
  fs::permissions(root / "runtime", fs::perms::owner_all);
  ::setenv("HOME", (root / "home").c_str(), 1);
  ::setenv("TMPDIR", (root / "tmp").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  ::setenv("SHELL", "/bin/sh", 1);
  return root;
}

}  // namespace tasven::bench
