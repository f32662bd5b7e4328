// The file-system watcher as the page sees it: start/stop refusals, one fs-refresh per
// changed folder after the debounce, folders that appear, vanish or are renamed, links, and
// watchers that are replaced or stopped.
#include "workspace/fs_watcher.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/app_state.h"
#include "support/fake_shell.h"
#include "support/stderr_capture.h"
#include "support/temp_env.h"
#include "workspace/watch_commands.h"

namespace tasven::workspace {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr auto kDeadline = 3s;

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

size_t open_descriptors() {
  size_t n = 0;
  DIR* d = ::opendir("/proc/self/fd");
  while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
  ::closedir(d);
  return n;
}

class FsWatcherCommands : public ::testing::Test {
 protected:
  test::TempSandbox sandbox;
  std::shared_ptr<test::FakeApp> app = std::make_shared<test::FakeApp>();
  base::AppState state;
  fs::path proj = sandbox.home() / "proj";
  fs::path outside = sandbox.root() / "outside";

  void SetUp() override {
    fs::create_directories(proj / "src");
    fs::create_directories(outside);
  }
  void TearDown() override {
    EXPECT_TRUE(stop_fs_watcher(state).ok());
    EXPECT_TRUE(wait_until([] { return FsWatcher::live_threads() == 0; }, kDeadline));
  }

  Status start(const fs::path& p) { return start_fs_watcher(state, app, p.string()); }

  // From here on, refreshed() sees only later events.
  void mark() { mark_ = app->emitted().size(); }

  // The dirPath of every fs-refresh since the mark, in order.
  std::vector<std::string> refreshed() const {
    std::vector<std::string> out;
    auto all = app->emitted();
    for (size_t i = mark_; i < all.size(); ++i) {
      const auto& e = all[i];
      if (e.event != "fs-refresh") continue;
      auto j = nlohmann::json::parse(e.payload_json);
      EXPECT_EQ(j.size(), 1u) << e.payload_json;
      out.push_back(j["dirPath"].get<std::string>());
    }
    return out;
  }
  size_t count_of(const fs::path& dir) const {
    size_t n = 0;
    for (const auto& d : refreshed()) n += d == dir.string();
    return n;
  }
  bool wait_for_refresh(const fs::path& dir) {
    bool seen = wait_until([&] { return count_of(dir) > 0; }, kDeadline);
    if (!seen) ADD_FAILURE() << "no fs-refresh for " << dir << "; saw " << ::testing::PrintToString(refreshed());
    return seen;
  }

 private:
  size_t mark_ = 0;
};

TEST_F(FsWatcherCommands, RefusesRootsShallowPathsAndHome) {
  const fs::path home = sandbox.home();
  fs::create_directory_symlink(home, sandbox.root() / "home-link");
  test::write_text(proj / "file.txt", "x");
  auto refusal = [](const std::string& p, const char* reason) {
    return "Refusing to watch " + p + " (" + reason + "). Pick a specific project folder instead.";
  };
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::string h = home.string();
  const Case cases[] = {
      {"/", refusal("/", "filesystem root")},
      {"//", refusal("//", "filesystem root")},
      {"/tmp", refusal("/tmp", "drive root")},
      {h, refusal(h, "user home directory")},
      {h + "/", refusal(h + "/", "user home directory")},
      {h + "//.", refusal(h + "//.", "user home directory")},
      {(sandbox.root() / "home-link").string(), refusal((sandbox.root() / "home-link").string(), "user home directory")},
      {sandbox.root().string(), refusal(sandbox.root().string(), "user home directory")},
      {(proj / "file.txt").string(), "Not a directory: " + (proj / "file.txt").string()},
      {(proj / "missing").string(), "Not a directory: " + (proj / "missing").string()},
      {proj.string() + std::string("\0/x", 3), "Invalid path: the path contains a NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Status s = start(c.path);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.expected);
  }
  EXPECT_TRUE(start(proj).ok());
  EXPECT_TRUE(start(outside).ok());
}

TEST_F(FsWatcherCommands, AChangedFileIsReportedAsItsFolderAfterTheDebounce) {
  ASSERT_TRUE(start(proj).ok());
  auto written = Clock::now();
  test::write_text(proj / "src" / "a.txt", "saved");
  ASSERT_TRUE(wait_for_refresh(proj / "src"));
  auto waited = Clock::now() - written;
  EXPECT_GE(waited, 200ms);
  EXPECT_EQ(count_of(proj), 0u);  // a file reports its own folder, not the one above
}

TEST_F(FsWatcherCommands, APathGivenWithATrailingSeparatorReportsCleanPaths) {
  ASSERT_TRUE(start(proj.string() + "/").ok());
  test::write_text(proj / "src" / "a.txt", "saved");
  ASSERT_TRUE(wait_for_refresh(proj / "src"));
}

TEST_F(FsWatcherCommands, FoldersThatAppearVanishOrAreRenamed) {
  fs::create_directories(proj / "old");
  fs::create_directories(proj / "a" / "deeper");
  fs::create_directories(proj / "leaving" / "inner");
  ASSERT_TRUE(start(proj).ok());

  fs::create_directories(proj / "new");
  ASSERT_TRUE(wait_for_refresh(proj / "new"));  // a new folder reports itself
  // Files made inside the new folder are seen: it is watched as soon as it appears.
  test::write_text(proj / "new" / "x.txt", "x");
  mark();
  test::write_text(proj / "new" / "y.txt", "y");
  ASSERT_TRUE(wait_for_refresh(proj / "new"));

  fs::remove(proj / "old");
  ASSERT_TRUE(wait_for_refresh(proj));  // a removed folder reports its parent

  fs::rename(proj / "a", proj / "b");
  mark();
  test::write_text(proj / "b" / "deeper" / "x.txt", "x");
  ASSERT_TRUE(wait_for_refresh(proj / "b" / "deeper"));
  EXPECT_EQ(count_of(proj / "a" / "deeper"), 0u);

  // A folder moved out of the tree is no longer watched, even for a change made before the
  // watcher has read of the move.
  std::this_thread::sleep_for(300ms);
  mark();
  fs::rename(proj / "leaving", outside / "left");
  test::write_text(outside / "left" / "inner" / "x.txt", "x");
  ASSERT_TRUE(wait_for_refresh(proj));
  test::write_text(outside / "left" / "inner" / "y.txt", "y");
  test::write_text(proj / "marker.txt", "m");
  ASSERT_TRUE(wait_for_refresh(proj));
  std::this_thread::sleep_for(300ms);
  for (const auto& d : refreshed()) EXPECT_EQ(d.find("leaving"), std::string::npos) << d;
}

TEST_F(FsWatcherCommands, LinksBelowTheWatchedFolderAreNotFollowed) {
  fs::create_directories(outside / "target");
  fs::create_directory_symlink(outside / "target", proj / "link");
  ASSERT_TRUE(start(proj).ok());
  test::write_text(outside / "target" / "x.txt", "x");
  test::write_text(proj / "marker.txt", "m");
  ASSERT_TRUE(wait_for_refresh(proj));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(count_of(proj / "link"), 0u);
}

TEST_F(FsWatcherCommands, BurstsInOneFolderGiveOneEventPerDelivery) {
  ASSERT_TRUE(start(proj).ok());
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) test::write_text(proj / "src" / name, name);
  ASSERT_TRUE(wait_for_refresh(proj / "src"));
  std::this_thread::sleep_for(300ms);
  // All three come due within a millisecond: one delivery, or two when a tick falls between.
  EXPECT_LE(count_of(proj / "src"), 2u);

  // Within one batch every folder is emitted once, whatever the number of its paths.
  test::FakeApp direct;
  handle_fs_events(direct, WatchBatch{{(proj / "src/a.txt").string(), (proj / "src/b.txt").string(),
                                       (proj / "src").string(), (proj / "gone.txt").string()},
                                      {}});
  std::multiset<std::string> payloads;
  for (const auto& e : direct.emitted()) payloads.insert(e.payload_json);
  EXPECT_EQ(payloads, (std::multiset<std::string>{R"({"dirPath":")" + (proj / "src").string() + R"("})",
                                                  R"({"dirPath":")" + proj.string() + R"("})"}));
}

// Regression: a new folder reported only itself, so the tree row of the folder it was made in
// never listed it and it did not appear until something else refreshed that folder.
TEST_F(FsWatcherCommands, ANewFolderRefreshesTheFolderItWasMadeIn) {
  ASSERT_TRUE(start(proj).ok());
  std::filesystem::create_directory(proj / "src" / "fresh");
  EXPECT_TRUE(wait_for_refresh(proj / "src"));
  EXPECT_TRUE(wait_for_refresh(proj / "src" / "fresh"));
}

// Regression: timed from each change's last notification, a file written more often than
// every 200 ms would never be reported while the writing went on.
TEST_F(FsWatcherCommands, AFileWrittenWithoutPauseStillGetsItsRefresh) {
  ASSERT_TRUE(start(proj).ok());
  std::atomic<bool> writing{true};
  std::thread writer([&] {
    auto end = Clock::now() + 1500ms;
    int i = 0;
    while (Clock::now() < end) {
      test::write_text(proj / "src" / "log.txt", std::to_string(i++));
      std::this_thread::sleep_for(20ms);
    }
    writing = false;
  });
  bool seen = wait_until([&] { return count_of(proj / "src") > 0; }, kDeadline);
  bool while_writing = writing.load();
  writer.join();
  EXPECT_TRUE(seen);
  EXPECT_TRUE(while_writing) << "the refresh came only after the writing stopped";
}

TEST_F(FsWatcherCommands, StopEndsTheReportsAndAFailedStartKeepsTheRunningWatcher) {
  ASSERT_TRUE(start(proj).ok());
  ASSERT_FALSE(start("/").ok());
  test::write_text(proj / "src" / "a.txt", "a");
  ASSERT_TRUE(wait_for_refresh(proj / "src"));

  ASSERT_TRUE(stop_fs_watcher(state).ok());
  ASSERT_TRUE(stop_fs_watcher(state).ok());  // nothing watched: still fine
  ASSERT_TRUE(wait_until([] { return FsWatcher::live_threads() == 0; }, kDeadline));
  mark();
  test::write_text(proj / "src" / "b.txt", "b");
  std::this_thread::sleep_for(400ms);
  EXPECT_TRUE(refreshed().empty()) << ::testing::PrintToString(refreshed());
}

// Each watcher owns an inotify instance (128 per user by default): a replaced watcher that
// kept its descriptor would make the 129th start fail.
TEST_F(FsWatcherCommands, ThreeHundredReplacementsLeaveNoDescriptorBehind) {
  fs::create_directories(proj / "other");
  ASSERT_TRUE(wait_until([] { return FsWatcher::live_threads() == 0; }, kDeadline));
  const size_t before = open_descriptors();
  for (int i = 0; i < 300; ++i) {
    Status s = start(i % 2 ? proj : proj / "other");
    ASSERT_TRUE(s.ok()) << "start " << i << ": " << s.error();
  }
  test::write_text(proj / "src" / "a.txt", "a");
  ASSERT_TRUE(wait_for_refresh(proj / "src"));  // the last one works
  ASSERT_TRUE(stop_fs_watcher(state).ok());
  ASSERT_TRUE(wait_until([] { return FsWatcher::live_threads() == 0; }, kDeadline))
      << FsWatcher::live_threads() << " watcher threads still running";
  EXPECT_EQ(open_descriptors(), before);
}

TEST(FsWatcherEvents, ErrorsGoToStandardErrorAndEmitNothing) {
  test::FakeApp app;
  test::StderrCapture capture;
  handle_fs_events(app, WatchBatch{{}, {"watch /p/x: No space left on device (os error 28)", "second"}});
  std::string text = capture.finish();
  EXPECT_EQ(text, "[fs-watcher] error: watch /p/x: No space left on device (os error 28)\n"
                  "[fs-watcher] error: second\n");
  EXPECT_TRUE(app.emitted().empty());
}

TEST(FsWatcherComponent, DeliversAfterTheDebounceCountedFromTheFirstChange) {
  test::TempSandbox sandbox;  // TempDir lands in its tmp/
  test::TempDir dir;
  std::mutex m;
  std::vector<std::pair<Clock::time_point, WatchBatch>> batches;
  auto w = FsWatcher::create({200ms, 50ms}, [&](const WatchBatch& b) {
    std::lock_guard g(m);
    batches.emplace_back(Clock::now(), b);
  });
  ASSERT_TRUE(w.ok()) << w.error();
  ASSERT_TRUE((*w)->watch(dir.path().string()).ok());
  auto first = Clock::now();
  test::write_text(dir.path() / "f", "1");
  bool delivered = wait_until([&] { std::lock_guard g(m); return !batches.empty(); }, kDeadline);
  (*w)->discard();
  // The handler refers to this frame: wait for the thread before leaving it.
  ASSERT_TRUE(wait_until([] { return FsWatcher::live_threads() == 0; }, kDeadline));
  ASSERT_TRUE(delivered);
  std::lock_guard g(m);
  EXPECT_GE(batches[0].first - first, 200ms);
  EXPECT_EQ(batches[0].second.paths, std::vector<std::string>{(dir.path() / "f").string()});
}

// The kernel drops events once its queue is full and says so once. Folders may then have
// appeared unseen: the root is reported, and folders made meanwhile are watched.
TEST(FsWatcherComponent, AQueueOverflowRefreshesTheRootAndWatchesNewFolders) {
  auto limit = test::read_text("/proc/sys/fs/inotify/max_queued_events");
  const long queued = limit ? std::atol(limit->c_str()) : 0;
  if (queued <= 0 || queued > 100000) GTEST_SKIP() << "inotify queue limit " << queued;
  test::TempSandbox sandbox;  // TempDir lands in its tmp/
  test::TempDir dir;
  const std::string root = dir.path().string();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::vector<WatchBatch> batches;
  auto w = FsWatcher::create({200ms, 50ms}, [&](const WatchBatch& b) {
    std::unique_lock l(m);
    batches.push_back(b);
    cv.notify_all();
    // The first delivery holds the watcher's thread, so nothing reads the queue meanwhile.
    cv.wait(l, [&] { return release; });
  });
  ASSERT_TRUE(w.ok());
  ASSERT_TRUE((*w)->watch(root).ok());
  test::write_text(dir.path() / "first", "1");
  {
    std::unique_lock l(m);
    ASSERT_TRUE(cv.wait_for(l, kDeadline, [&] { return !batches.empty(); }));
  }
  for (long i = 0; i < queued / 2 + 500; ++i) test::write_text(dir.path() / ("f" + std::to_string(i)), "x");
  fs::create_directories(dir.path() / "late");  // its event is lost with the full queue
  {
    std::lock_guard g(m);
    release = true;
    batches.clear();
  }
  cv.notify_all();
  auto contains = [&](const std::string& path) {
    std::lock_guard g(m);
    for (const auto& b : batches)
      if (std::find(b.paths.begin(), b.paths.end(), path) != b.paths.end()) return true;
    return false;
  };
  EXPECT_TRUE(wait_until([&] { return contains(root); }, kDeadline));
  test::write_text(dir.path() / "late" / "x", "x");
  EXPECT_TRUE(wait_until([&] { return contains(root + "/late/x"); }, kDeadline));
  (*w)->discard();
  ASSERT_TRUE(wait_until([] { return FsWatcher::live_threads() == 0; }, kDeadline));
}

}  // namespace
}  // namespace tasven::workspace
