/*
 * Starts the io threads and the lane strands, and takes them and the pools down in a fixed order.
 */
#include "base/runtime.h"

#include <algorithm>
#include <utility>

namespace tasven::base {

unsigned default_io_threads() { return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u); }

namespace {

template <std::size_t... I>
std::array<Runtime::LaneExecutor, kLaneCount> make_lanes(asio::thread_pool& pool, std::index_sequence<I...>) {
  return {((void)I, asio::make_strand(pool))...};
}

}  // namespace

// lanes_ is built from long_commands_, so it must stay declared after it.
Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)),
      blocking_(blocking_threads),
      lanes_(make_lanes(long_commands_, std::make_index_sequence<kLaneCount>())) {
  for (unsigned i = 0; i < io_threads; ++i) io_threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  // Queued serial jobs finish while the io threads still run.
  serial_.join();
  work_.reset();
  io_.stop();
  for (auto& t : io_threads_) t.join();
  // Unlike the pools that are only joined, this one drops jobs that have not started.
  blocking_.stop();
  blocking_.join();
  file_ops_.join();
  interface_files_.join();
  pane_readers_.join();
  long_commands_.join();
}

}  // namespace tasven::base
