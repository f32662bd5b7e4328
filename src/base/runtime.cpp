#include "base/runtime.h"

#include <algorithm>

namespace tasven::base {

unsigned default_io_threads() { return std::clamp(std::thread::hardware_concurrency() / 2, 2u, 4u); }

Runtime::Runtime(unsigned io_threads, unsigned blocking_threads)
    : work_(asio::make_work_guard(io_)), blocking_(blocking_threads) {
  for (unsigned i = 0; i < io_threads; ++i) io_threads_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() { shutdown(); }

Runtime::Lane Runtime::lane(std::string_view name) {
  std::lock_guard g(lanes_m_);
  auto it = lanes_.find(name);
  if (it == lanes_.end()) it = lanes_.emplace(std::string(name), asio::make_strand(long_commands_)).first;
  return it->second;
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  serial_.join();
  work_.reset();
  io_.stop();
  for (auto& t : io_threads_) t.join();
  blocking_.stop();
  blocking_.join();
  file_ops_.join();
  interface_files_.join();
  long_commands_.join();
}

}  // namespace tasven::base
