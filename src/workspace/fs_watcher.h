#pragma once
// A recursive folder watcher on inotify with a debouncer. Changed paths are held back until
// they have waited the debounce time, counted from a path's first change (so a file written
// every few milliseconds is still reported), and handed over once per tick as one batch.
// Links are never followed below the watched folder; new folders are watched as they
// appear, renamed ones under their new names; a lost-event overflow reports the root.
//
// One thread per watcher reads inotify and runs the handler. discard() only marks it to
// stop and wakes it: the thread ends by itself within one tick and closes its descriptors.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "util/expected.h"

namespace tasven::workspace {

struct WatchBatch {
  std::vector<std::string> paths;   // changed paths (bytes), each once
  std::vector<std::string> errors;  // descriptions of what went wrong meanwhile
};

using WatchHandler = std::function<void(const WatchBatch&)>;

class FsWatcher {
 public:
  struct Timing {
    std::chrono::milliseconds debounce{200};
    std::chrono::milliseconds tick{50};
  };

  // Opens the inotify instance. Fails naming the call ("inotify_init1: …").
  static Expected<std::shared_ptr<FsWatcher>> create(Timing timing, WatchHandler handler);

  // Watches `folder` and every folder below it, then starts the thread. Reported paths
  // begin with `folder` as given (made absolute). Once per watcher.
  Status watch(const std::string& folder);

  // Stops delivering without waiting for the thread; also done on destruction.
  void discard();
  ~FsWatcher();

  // Watcher threads that have not ended yet (for tests and diagnostics).
  static int live_threads();

  struct Core;

 private:
  explicit FsWatcher(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  std::shared_ptr<Core> core_;
  bool started_ = false;
};

}  // namespace tasven::workspace
