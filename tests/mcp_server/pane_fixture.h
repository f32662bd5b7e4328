#pragma once
// A session map with hand-made terminal sessions for the pane tools, an io context and a
// blocking pool to run them on, and a real pseudo-terminal that records what a tool types.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include "mcp_server/mcp.h"
#include "platform/pty.h"
#include "platform/spawn.h"
#include "support/temp_env.h"
#include "support/poison.h"
#include "terminal/session.h"

namespace tasven::mcp::test {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using terminal::Clock;

using tasven::test::poison;

// A child in a raw, non-echoing pseudo-terminal that prints back every byte it is sent, so
// the test sees exactly what a tool typed, in order. With `program` "sleep 300" it never
// reads at all: writes to it block once the terminal's input queue is full.
class PtyProbe {
 public:
  explicit PtyProbe(const std::string& program = "cat") {
    platform::SpawnOptions options;
    options.argv = {"/bin/sh", "-c", "stty raw -echo && printf R && exec " + program};
    auto child = platform::spawn_in_pty(options, 80, 24);
    if (!child) throw std::runtime_error("spawn_in_pty: " + child.error());
    pid_ = child->pid;
    device_ = child->device;
    reader_ = std::thread([this] { read_loop(); });
    if (!wait_for([](const std::string& s) { return s.find('R') != std::string::npos; }))
      throw std::runtime_error("the probe did not start: " + seen());
    std::lock_guard lock(m_);
    seen_.clear();
  }
  ~PtyProbe() {
    device_->hang_up();
    if (reader_.joinable()) reader_.join();
    (void)platform::wait_process(pid_);
  }

  std::shared_ptr<util::Guarded<terminal::PaneWriter>> writer() const {
    return std::make_shared<util::Guarded<terminal::PaneWriter>>(device_);
  }
  std::string seen() const {
    std::lock_guard lock(m_);
    return seen_;
  }
  bool wait_for(const std::function<bool(const std::string&)>& pred, std::chrono::seconds deadline = 10s) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, deadline, [&] { return pred(seen_); });
  }
  // Writes a marker past whatever a tool typed and waits for it: everything typed before
  // has then arrived.
  std::string seen_through_marker() {
    const std::string marker = "<end>";
    if (!device_->write_all(marker, 2000ms)) return "(marker write failed) " + seen();
    wait_for([&](const std::string& s) { return s.ends_with(marker); });
    std::string s = seen();
    return s.ends_with(marker) ? s.substr(0, s.size() - marker.size()) : "(marker missing) " + s;
  }
  // Called on the reader thread with everything seen so far, after each read.
  void on_data(std::function<void(const std::string&)> f) {
    std::lock_guard lock(m_);
    on_data_ = std::move(f);
  }

 private:
  void read_loop() {
    char buf[4096];
    for (;;) {
      auto n = device_->read(buf, sizeof buf);
      if (!n || *n == 0) return;
      std::function<void(const std::string&)> f;
      std::string snapshot;
      {
        std::lock_guard lock(m_);
        seen_.append(buf, *n);
        f = on_data_;
        snapshot = seen_;
      }
      cv_.notify_all();
      if (f) f(snapshot);
    }
  }

  pid_t pid_ = -1;
  std::shared_ptr<platform::PtyDevice> device_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::string seen_;
  std::function<void(const std::string&)> on_data_;
  std::thread reader_;
};

struct SessionSpec {
  std::optional<std::string> tool;
  std::string status = "wait_input";
  Clock::duration silent_for = 1h;  // last output this long ago
  std::vector<std::string> entries;
};

inline std::shared_ptr<terminal::TerminalSession> make_session(
    const SessionSpec& spec, std::shared_ptr<util::Guarded<terminal::PaneWriter>> writer = nullptr) {
  auto s = std::make_shared<terminal::TerminalSession>(terminal::TerminalSession{
      terminal::CloseChannel::Sender(std::make_shared<terminal::CloseChannel>()),
      spec.tool,
      writer ? writer : std::make_shared<util::Guarded<terminal::PaneWriter>>(nullptr),
      std::make_shared<util::Guarded<terminal::MasterSlot>>(),
      std::make_shared<util::Guarded<terminal::AgentActivity>>(),
      std::make_shared<util::Guarded<terminal::OutputBuffer>>(),
  });
  {
    auto a = s->activity->lock();
    (*a)->status = spec.status;
    (*a)->last_output_at = Clock::now() - spec.silent_for;
  }
  auto b = s->output_buffer->lock();
  for (const auto& e : spec.entries) (*b)->append(e);
  return s;
}

class PaneFixture : public ::testing::Test {
 protected:
  void put(const std::string& id, std::shared_ptr<terminal::TerminalSession> s) { (**map->lock())[id] = std::move(s); }
  void remove(const std::string& id) { (**map->lock()).erase(id); }
  std::shared_ptr<terminal::TerminalSession> get(const std::string& id) { return (**map->lock()).at(id); }

  McpPaneServer pane_server(const std::string& own) const { return McpPaneServer{own, state}; }
  McpPaneServer global_server() const { return McpPaneServer{std::nullopt, state}; }

  // Runs a coroutine on the fixture's io context to its end, with a cancellation slot the
  // test can fire through `cancel()`. A coroutine still running after the deadline fails
  // the test instead of hanging it.
  template <class T>
  T run(asio::awaitable<T> coroutine, std::chrono::seconds deadline = 30s) {
    io.restart();
    auto done = asio::co_spawn(io, std::move(coroutine), asio::bind_cancellation_slot(cancel_.slot(), asio::use_future));
    io.run_for(deadline);
    if (done.wait_for(0s) != std::future_status::ready) throw std::runtime_error("the coroutine did not finish");
    return done.get();
  }
  // Safe from any thread.
  void cancel() {
    asio::post(io, [this] { cancel_.emit(asio::cancellation_type::terminal); });
  }

  terminal::SessionMapHandle map = std::make_shared<util::Guarded<base::SessionMap>>();
  // Before the pool, so that it goes after it: a step still running on the pool when a test
  // ends (its call was cancelled) hands its result to this context as it finishes.
  asio::io_context io;
  asio::thread_pool pool{2};
  asio::thread_pool readers{2};
  std::shared_ptr<const McpServerState> state = make_server_state(map, pool, readers);

 private:
  asio::cancellation_signal cancel_;
};

}  // namespace tasven::mcp::test
