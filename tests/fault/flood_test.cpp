// A flood behind a slow page: `yes` prints as fast as it can into a real session while the
// page takes its events at a fraction of that speed. Every stage between them (the reader's
// channel, the emitter, the session's output buffer, the page's queue) is bounded, so the
// process's memory must stay flat however long it runs, and Ctrl+C must still end it.
//
// Runs TASVEN_FLOOD_SECONDS seconds (default 10) and prints the figures. Nothing here
// asserts on time: the deadlines only turn a hang into a failure.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "base/app_state.h"
#include "support/temp_env.h"
#include "support/queued_input.h"
#include "terminal/commands.h"
#include "terminal/spawn_session.h"

namespace tasven::terminal {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

double mib(double bytes) { return bytes / (1 << 20); }

uint64_t resident_bytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  return 0;
}

// The page: events queue up and a reader takes them at a fixed rate; producers that can
// wait are held while more than the shell's high-water mark is queued, as the shell's
// emitter holds them.
class SlowPage : public base::AppHandle {
 public:
  static constexpr size_t kHighWater = 4u << 20;

  explicit SlowPage(double bytes_per_second) : reader_([this, bytes_per_second] { read(bytes_per_second); }) {}
  ~SlowPage() override {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    changed_.notify_all();
    reader_.join();
  }

  std::shared_ptr<base::Window> window_by_label(std::string_view) override { return nullptr; }
  bool request_exit(int) override { return false; }
  void cleanup_before_exit() override {}
  void pick_folder(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }

  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(m_);
    if (event == "vado-terminal-status") ended_ = true;
    queued_ += payload.size();
    peak_queued_ = std::max(peak_queued_, queued_);
    queue_.push_back(std::move(payload));
    changed_.notify_all();
  }
  bool wait_for_room(int timeout_ms) override {
    std::unique_lock lock(m_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return queued_ <= kHighWater; });
  }
  void discard_queued(std::string_view, std::string_view) override {}

  bool wait_ended(std::chrono::seconds deadline) {
    std::unique_lock lock(m_);
    return changed_.wait_for(lock, deadline, [&] { return ended_; });
  }
  uint64_t taken() {
    std::lock_guard lock(m_);
    return taken_;
  }
  size_t peak_queued() {
    std::lock_guard lock(m_);
    return peak_queued_;
  }

 private:
  void read(double rate) {
    auto last = std::chrono::steady_clock::now();
    double credit = 0;
    std::unique_lock lock(m_);
    while (!stop_) {
      changed_.wait_for(lock, 10ms, [&] { return stop_; });
      auto now = std::chrono::steady_clock::now();
      credit = std::min(credit + rate * std::chrono::duration<double>(now - last).count(), rate);
      last = now;
      std::deque<std::string> done;  // freed outside the lock
      while (!queue_.empty() && queue_.front().size() <= credit) {
        credit -= static_cast<double>(queue_.front().size());
        queued_ -= queue_.front().size();
        taken_ += queue_.front().size();
        done.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      if (queue_.empty()) credit = 0;
      changed_.notify_all();
      lock.unlock();
      done.clear();
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  size_t queued_ = 0, peak_queued_ = 0;
  uint64_t taken_ = 0;
  bool ended_ = false;
  bool stop_ = false;
  std::thread reader_;
};

int flood_seconds() {
  const char* v = std::getenv("TASVEN_FLOOD_SECONDS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 10;
}

TEST(Flood, YesBehindASlowPageKeepsMemoryFlatAndStopsAtCtrlC) {
  test::TempSandbox sandbox;
  constexpr double kPageRate = 2e6;  // bytes of events per second
  auto page = std::make_shared<SlowPage>(kPageRate);
  base::AppState state;

  // Freed heap of earlier tests in this process would otherwise count for or against us.
  ::malloc_trim(0);
  std::this_thread::sleep_for(200ms);
  const uint64_t base = resident_bytes();
  std::atomic<bool> sampling{true};
  std::atomic<uint64_t> peak{base};
  std::thread sampler([&] {
    while (sampling.load()) {
      uint64_t now = resident_bytes();
      if (now > peak.load()) peak.store(now);
      std::this_thread::sleep_for(100ms);
    }
  });

  const int seconds = flood_seconds();
  SpawnRequest request{"flood", "yes", {}, sandbox.tmp().string(), 80, 24, std::nullopt, "dark", "en"};
  ASSERT_TRUE(spawn_pty_session(page, state, state.session_map, request));
  uint64_t peak_after_first_second = 0;
  for (int s = 0; s < seconds; ++s) {
    std::this_thread::sleep_for(1s);
    if (s == 0) peak_after_first_second = peak.load();
  }
  const uint64_t peak_flooding = peak.load();
  const uint64_t taken = page->taken();

  const auto interrupted_at = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::write_queued(state.session_map, "flood", "\x03"));
  const bool ended = page->wait_ended(60s);
  const double end_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - interrupted_at).count();
  sampling.store(false);
  sampler.join();

  std::printf(
      "flood: %d s of `yes`, page taking %.1f MB/s (took %.1f MB, its queue peaked at %.1f MiB); resident memory "
      "%.1f MiB before, peak growth %+.1f MiB after 1 s and %+.1f MiB over the whole flood; Ctrl+C ended the session "
      "%s %.0f ms\n",
      seconds, kPageRate / 1e6, taken / 1e6, mib(page->peak_queued()), mib(base), mib(peak_after_first_second - base),
      mib(peak_flooding - base), ended ? "after" : "NOT within", end_ms);
  EXPECT_TRUE(ended) << "the session still runs after Ctrl+C";
  EXPECT_GT(taken, 0u) << "the page received nothing";
  if (kAddressSanitizer) {
    // The sanitizer keeps freed memory in quarantine: the figure is printed, not judged.
    std::printf("flood: memory bound not checked under AddressSanitizer\n");
  } else {
    // The stages hold about 20 MiB between them (channel 4, emitter 1, output buffer 8,
    // page queue 4, plus the blocks in hand); a leak or an unbounded queue would pass this
    // within seconds at the rate `yes` prints.
    EXPECT_LT(peak_flooding - base, uint64_t{96} << 20);
    // Flat, not just small: once every stage is full, nothing more may pile up.
    EXPECT_LT(peak_flooding - peak_after_first_second, uint64_t{48} << 20);
  }
  if (auto sessions = state.session_map->lock())
    for (auto& [id, s] : **sessions) s->close_signal.send();
}

}  // namespace
}  // namespace tasven::terminal
