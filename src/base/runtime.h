#pragma once
// The async runtime: an io_context on a few threads for coroutines (never blocked), a pool
// for blocking work, one serial worker on which the synchronous commands run in order, and
// four pools that nothing else can fill: long file operations, the page's own files, the
// readings of panes' output, and the lanes of the work that can take long, each kind in its
// own lane.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <array>
#include <cstddef>
#include <functional>
#include <thread>
#include <type_traits>
#include <vector>

#include "util/run_on.h"

namespace tasven::base {

namespace asio = boost::asio;

// The io threads of the program's runtime: half the cores, at least two and at most four.
// The MCP servers answer their clients' calls on these threads, each connection on a strand
// of its own, so the number of threads is how many connections are served side by side.
unsigned default_io_threads();

// The kinds of work that can take seconds (a listing of a huge folder, a huge session file, a
// bus that does not answer, a large task list). Each has a lane of its own: the lane runs its
// jobs one at a time in the order they were posted, and lanes run side by side.
enum class Lane : unsigned char {
  SessionFiles,  // read_native_session and the chat reader's ranges of a session file
  Listings,      // folder listings, as the command and as the Explorer's /dir-listing/ answers
  FileManager,   // show_in_folder
  Tasks,         // load_tasks and save_tasks: a load sees the save asked before it
  Count,         // not a lane: how many there are, wherever a new one is added above
};
inline constexpr std::size_t kLaneCount = static_cast<std::size_t>(Lane::Count);

class Runtime {
 public:
  explicit Runtime(unsigned io_threads = default_io_threads(), unsigned blocking_threads = 4);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& io() { return io_; }
  asio::thread_pool& blocking() { return blocking_; }
  asio::thread_pool& serial() { return serial_; }
  // Pastes of whole trees: neither the serial worker nor the blocking pool (terminal starts,
  // pane tool steps) waits behind them.
  asio::thread_pool& file_ops() { return file_ops_; }
  // The page's files (app://): decompressed where no stuck write or long copy queues ahead.
  asio::thread_pool& interface_files() { return interface_files_; }
  // The pane tools' readings of a pane's output (mcp::PaneReadings): each plays the output in
  // the screen reader, which output that stalls its emulator keeps busy for its whole time
  // limit, and a reader process may keep a core busy meanwhile. Terminal starts, pane wiring
  // and the blocking pool's other jobs never wait behind them.
  asio::thread_pool& pane_readers() { return pane_readers_; }
  // A lane (see Lane) is a strand on the long-command threads, of which there are as many
  // as lanes: a job held in one lane never keeps another lane's jobs from a thread.
  using LaneExecutor = asio::strand<asio::thread_pool::executor_type>;
  asio::thread_pool& long_commands() { return long_commands_; }
  const LaneExecutor& lane(Lane l) const { return lanes_[static_cast<std::size_t>(l)]; }

  // Runs `f` on the blocking pool and resumes the calling coroutine with its result.
  // Name a callable that captures anything with a destructor before awaiting:
  //   auto scan = [dir] { return scan_folder(dir); };
  //   auto found = co_await rt.run_blocking(std::move(scan));
  // g++ 12 destroys a lambda or aggregate temporary written inside a co_await expression
  // twice (a double free for a captured string).
  template <class F>
  auto run_blocking(F f) -> asio::awaitable<std::invoke_result_t<F>> {
    return util::run_on(blocking_, std::move(f));
  }

  // Stops the io threads and waits for every pool; used by tests.
  void shutdown();

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> io_threads_;
  asio::thread_pool blocking_;
  asio::thread_pool serial_{1};
  asio::thread_pool file_ops_{2};
  asio::thread_pool interface_files_{2};
  asio::thread_pool pane_readers_{2};
  asio::thread_pool long_commands_{kLaneCount};
  std::array<LaneExecutor, kLaneCount> lanes_;
  bool stopped_ = false;
};

}  // namespace tasven::base
