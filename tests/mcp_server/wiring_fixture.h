#pragma once
// Drives the MCP wiring coroutines on one test-owned io_context, run on the test's own
// thread: every interleaving a test sets up is deterministic. Server starts are counted
// stand-ins, so no socket is opened.
#include <gtest/gtest.h>

#include <exception>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include "pane_wiring/pane_owners.h"
#include "pane_wiring/pane_wiring.h"
#include "base/app_state.h"
#include "platform/process.h"
#include "support/temp_env.h"
#include "support/waiting_child.h"

namespace tasven::test {

namespace asio = boost::asio;

// What the stand-in start saw, and how it answers.
struct FakeStarts {
  std::vector<std::optional<std::string>> pane_ids;
  std::vector<uint16_t> preferred_ports;
  std::optional<std::string> fail_with;
  // The port it "binds": the preferred one when this is unset and one was asked for, else
  // 41000 + the number of starts so far.
  std::optional<uint16_t> bound_port;
  // The ports of the servers stopped, in turn.
  std::vector<uint16_t> stopped;
  size_t count() const { return pane_ids.size(); }
};

inline asio::awaitable<Expected<base::StartedServer>> fake_start(FakeStarts* f, std::optional<std::string> pane_id,
                                                                   uint16_t preferred) {
  f->pane_ids.push_back(pane_id);
  f->preferred_ports.push_back(preferred);
  if (f->fail_with) {
    Expected<base::StartedServer> failed = fail(*f->fail_with);
    co_return failed;
  }
  uint16_t port = f->bound_port ? *f->bound_port : preferred ? preferred : static_cast<uint16_t>(41000 + f->count());
  base::McpEndpoint e{"http://127.0.0.1:" + std::to_string(port) + "/mcp", port, 4242, 1700000000 + f->count()};
  Expected<base::StartedServer> out = base::StartedServer{e, [f, port] { f->stopped.push_back(port); }};
  co_return out;
}

inline mcp::ServerStarter fake_starter(FakeStarts& f) {
  return [&f](std::optional<std::string> pane_id, uint16_t preferred) {
    return fake_start(&f, std::move(pane_id), preferred);
  };
}

template <class T>
asio::awaitable<void> store_result(asio::awaitable<T> task, std::optional<T>* out) {
  T value = co_await std::move(task);
  out->emplace(std::move(value));
}

// Starts `task` on `io`; its result lands in the returned slot once the io_context has
// run far enough.
template <class T>
std::shared_ptr<std::optional<T>> spawn(asio::io_context& io, asio::awaitable<T> task) {
  auto slot = std::make_shared<std::optional<T>>();
  asio::co_spawn(io, store_result(std::move(task), slot.get()), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  return slot;
}

// Runs the io_context until nothing is ready.
inline void settle(asio::io_context& io) {
  io.restart();
  io.poll();
}

template <class T>
T run_to_end(asio::io_context& io, asio::awaitable<T> task) {
  auto slot = spawn(io, std::move(task));
  io.restart();
  io.run();
  EXPECT_TRUE(slot->has_value()) << "the task did not finish";
  return std::move(**slot);
}

// A sandboxed environment (no OpenClaw variable either) and an application state whose
// file work runs inline and whose coroutines run on `io`.
struct WiringEnv {
  WiringEnv() { state.io = &io; }
  TempSandbox sandbox;
  ScopedEnv no_openclaw{"OPENCLAW_CONFIG_PATH", std::nullopt};
  asio::io_context io;
  base::AppState state;
  FakeStarts starts;
};

// Another instance of the program for the pane records: a child process that does its work
// (in the test's sandbox, which it shares) and runs on until it is ended.
using OtherInstance = WaitingChild;

inline platform::ProcessStamp stamp_of(const OtherInstance& instance) {
  return platform::process_stamp(instance.pid).value_or(platform::ProcessStamp{});
}

// The stamp of a process of ours that has ended.
inline platform::ProcessStamp ended_process_stamp() {
  OtherInstance gone;
  platform::ProcessStamp stamp = stamp_of(gone);
  EXPECT_GT(stamp.start_ticks, 0u);
  return stamp;
}

// Makes every record in `records` name `maker`, as though that process had wired the pieces.
inline void attribute_records(const std::filesystem::path& records, const platform::ProcessStamp& maker) {
  for (const std::string& piece : mcp::recorded_pieces(records))
    for (const mcp::PieceRecord& record : mcp::piece_records(records, piece))
      write_text(records / record.name, mcp::owner_record_text(maker));
}

}  // namespace tasven::test
