// Figures for terminal sessions, measured through the real session code with a sink in place
// of the window shell:
//   throughput  output rate of a session next to a bare read loop on the same kind of child
//   latency     keystroke-to-echo-event time, back to back and with 10 ms gaps, next to the
//               same echo read straight off the master
//   memory      resident memory of a session flooded by `yes` while its events drain slowly
//   many        this process's CPU share while 20 sessions each print about 1 MB/s, next to
//               20 bare read loops on the same children
//   parts       the per-flush steps of the output emitter timed alone on 1 MiB of text
// Usage: terminal_bench [throughput|latency|memory|many|parts ...]   (none: all, in that order)
// MB = 10^6 bytes. Figures only: nothing here is asserted.
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/pty.h"
#include "platform/spawn.h"
#include "base/app_state.h"
#include "base/shell_api.h"
#include "terminal/commands.h"
#include "terminal/events.h"
#include "terminal/osc7.h"
#include "terminal/session.h"
#include "terminal/spawn_session.h"
#include "util/escapes.h"
#include "util/utf8.h"

namespace {

namespace fs = std::filesystem;
using namespace tasven;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// emit() sorts events by these three names. An event with another name still gets an entry in
// sessions_ and wakes the waiters, but adds to none of the per-session figures.
constexpr std::string_view kOutputEvent = "vado-terminal-output";
constexpr std::string_view kStatusEvent = "vado-terminal-status";
constexpr std::string_view kExitEvent = "vado-terminal-exit";

double seconds_between(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}
// A run of no measurable length gives 0 rather than a division by zero; 5,000,000 bytes in 2 s
// give 2.5.
double mb_per_s(uint64_t bytes, double secs) { return secs > 0 ? bytes / 1e6 / secs : 0; }

// ---------------------------------------------------------------------------------------
// Watchdog: a measure that overruns its budget ends the program rather than hanging it.
// Exiting closes every master descriptor, which hangs up whatever children are left.

std::atomic<int64_t> g_deadline_ns{0};
// Holds only the pointer, so a stage name has to outlive its stage; the callers pass string
// literals.
std::atomic<const char*> g_stage{"start"};

// Each call replaces the deadline of the stage before it. The name is stored first, so a watchdog
// that already reads the new deadline also prints the new name.
void arm_watchdog(const char* stage, std::chrono::seconds budget) {
  g_stage.store(stage);
  g_deadline_ns.store((Clock::now() + budget).time_since_epoch().count());
}

// Looks at the deadline four times a second, so an overrun is noticed up to 250 ms late. The
// thread is detached and runs until the process ends.
void start_watchdog() {
  std::thread([] {
    for (;;) {
      std::this_thread::sleep_for(250ms);
      const int64_t d = g_deadline_ns.load();
      // Zero means that no stage has been armed yet: preparing the input files in main() runs
      // under no budget. Both sides are raw tick counts of the same steady clock.
      if (d != 0 && Clock::now().time_since_epoch().count() > d) {
        std::printf("watchdog: stage '%s' overran its time budget; exiting\n", g_stage.load());
        // _exit() does not flush stdio, so without this the message would be lost when the output
        // goes to a pipe or a file.
        std::fflush(stdout);
        ::_exit(3);
      }
    }
  }).detach();
}

// ---------------------------------------------------------------------------------------
// The sink: stands in for the window shell. Counts output per session and timestamps the
// events the measures wait for. By default a payload is dropped as soon as it is counted
// (an infinitely fast page); in slow mode payloads queue up and a consumer thread drains
// them at a fixed rate, with wait_for_room() holding producers above a high-water mark as
// the real emitter does.

// Everything the emitter sends starts with {"id":"<id>", and the ids used here are plain.
std::string_view payload_id(std::string_view p) {
  constexpr std::string_view kHead = "{\"id\":\"";
  if (p.substr(0, kHead.size()) != kHead) return {};
  const size_t end = p.find('"', kHead.size());
  if (end == std::string_view::npos) return {};
  // The result points into the payload passed in and lasts no longer than that string stays where
  // it is. Text that does not start with the expected head gives an empty id.
  return p.substr(kHead.size(), end - kHead.size());
}

// Bytes of text a JSON string body stands for. The output emitter writes \u00XX only for
// control characters, so every \u escape is one byte.
uint64_t unescaped_length(std::string_view s) {
  // Leaps from one backslash to the next with memchr instead of looking at each byte. For the six
  // characters ab\ncd the hit is at 2, so n becomes 3 and i becomes 4; the remaining two
  // characters bring n to 5.
  uint64_t n = 0;
  size_t i = 0;
  while (i < s.size()) {
    const void* hit = std::memchr(s.data() + i, '\\', s.size() - i);
    if (!hit) {
      n += s.size() - i;
      break;
    }
    const size_t j = static_cast<const char*>(hit) - s.data();
    // The plain bytes before the backslash, plus one for the byte the escape stands for.
    n += j - i + 1;
    i = j + (j + 1 < s.size() && s[j + 1] == 'u' ? 6 : 2);
  }
  return n;
}

// The sessions' threads call emit() and wait_for_room(), the measuring thread reads and arms, and
// the slow consumer drains; one mutex, m_, guards the data they share. changed_ wakes waiters for
// an end or a watched byte count, room_ wakes held producers, and consumer_wake_ only serves to
// stop the consumer early.
class BenchSink : public base::AppHandle {
 public:
  // payload_bytes counts the JSON as sent, envelope and escapes included; data_bytes counts the
  // terminal text it carries, which is the figure to compare with bytes read off a master.
  struct SessionStats {
    uint64_t output_events = 0;
    uint64_t payload_bytes = 0;
    uint64_t data_bytes = 0;
    std::optional<Clock::time_point> first_output;
    // Set by any status event, whatever its payload says; a further one would move the time.
    std::optional<Clock::time_point> ended_at;
    std::optional<int> exit_code;
    // The first output event after which data_bytes reached watch_target.
    uint64_t watch_target = 0;
    std::optional<Clock::time_point> watch_hit;
  };

  // The consumer thread works on this object's fields, and destroying a std::thread that is still
  // joinable terminates the program, so it has to be joined first.
  ~BenchSink() override { stop_slow_consumer(); }

  // The shell calls the measures have no use for get the emptiest answer: no window, exit refused,
  // and a folder choice that reports nothing picked at once, so its callback is not left pending.
  std::shared_ptr<base::Window> window_by_label(std::string_view) override { return nullptr; }
  bool request_exit(int) override { return false; }
  void cleanup_before_exit() override {}
  void pick_folder(std::function<void(std::optional<std::string>)> done) override { done(std::nullopt); }

  void emit(std::string_view event, std::string payload) override {
    // Taken before the parsing and before waiting for the lock, so that the sink's own work does
    // not lengthen the latencies, which use this time.
    const auto at = Clock::now();
    const bool output = event == kOutputEvent;
    // A view into payload: it must not be used after the payload is moved into the queue further
    // down.
    const std::string_view id = payload_id(payload);
    uint64_t data = 0;
    if (output) {
      // For the id tp-1 the text starts at 7 + 4 + 10 = 21. The last two bytes close the string
      // and the object, so a payload too short to hold both ends counts as no data.
      const size_t start = 7 + id.size() + 10;  // {"id":"<id>","data":"
      if (payload.size() >= start + 2)
        data = unescaped_length(std::string_view(payload).substr(start, payload.size() - 2 - start));
    }
    bool wake = !output;  // waiters wait for the end of a session or for a watched byte count
    std::optional<int> code;
    if (event == kExitEvent) {
      // The key with its quotes and colon is 12 characters long, so the number starts right behind
      // it. A payload without the key leaves the code empty and the session's exit_code untouched.
      const size_t k = payload.find("\"exit_code\":");
      if (k != std::string::npos) code = std::atoi(payload.c_str() + k + 12);
    }
    {
      std::lock_guard lock(m_);
      // The map compares with std::less<>, so the view is looked up without building a string for
      // each event; one is made only at a session's first event. A payload without a readable id
      // is filed under the empty id.
      auto it = sessions_.find(id);
      if (it == sessions_.end()) it = sessions_.emplace(std::string(id), SessionStats{}).first;
      SessionStats& s = it->second;
      if (output) {
        ++s.output_events;
        s.payload_bytes += payload.size();
        s.data_bytes += data;
        if (!s.first_output) s.first_output = at;
        // A target of 0 means that no watch is armed. Only the first event to reach the target is
        // recorded, and only that one wakes the waiters, so a flood of output does not keep waking
        // the measuring thread.
        if (s.watch_target != 0 && !s.watch_hit && s.data_bytes >= s.watch_target) {
          s.watch_hit = at;
          wake = true;
        }
      } else if (event == kStatusEvent) {
        s.ended_at = at;
      } else if (code) {
        s.exit_code = code;
      }
      if (slow_) {
        // The size is read before the move, which leaves the payload's contents unspecified.
        queued_ += payload.size();
        peak_queued_ = std::max(peak_queued_, queued_);
        queue_.push_back(std::move(payload));
      }
      // Elapsed time since the event came in, waiting for the lock included, not CPU time.
      // session_run() takes it as the sink's share when it works out the ratio without the sink.
      if (output) emit_ns_ += (Clock::now() - at).count();
    }
    // Notified after the lock is released, so a woken thread does not run straight into a held
    // mutex.
    if (wake) changed_.notify_all();
  }

  // Outside slow mode there is room at once. In slow mode the caller is held until the queue is at
  // or below the mark, slow mode ends, or the time is up, which is counted and answered with
  // false. emit() does not check the mark itself, so a payload sent after a successful wait can
  // still lift the queue above it.
  bool wait_for_room(int timeout_ms) override {
    std::unique_lock lock(m_);
    if (!slow_) return true;
    if (room_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !slow_ || queued_ <= high_water_; }))
      return true;
    ++room_timeouts_;
    return false;
  }

  // --- for the measures

  SessionStats stats(const std::string& id) {
    // Returns a copy made under the lock, so its fields belong together. An id not seen yet gives
    // all zeros and creates no entry.
    std::lock_guard lock(m_);
    auto it = sessions_.find(id);
    return it == sessions_.end() ? SessionStats{} : it->second;
  }

  // May be called before the session has sent anything: an unknown id just counts as not ended.
  // False means that the deadline passed.
  bool wait_ended(const std::string& id, Clock::time_point deadline) {
    std::unique_lock lock(m_);
    return changed_.wait_until(lock, deadline, [&] {
      auto it = sessions_.find(id);
      return it != sessions_.end() && it->second.ended_at.has_value();
    });
  }

  // Arms the watch on `id`: the next wait_watch() gives the time of the output event that
  // brings the session's data to `target` bytes.
  void set_watch(const std::string& id, uint64_t target) {
    std::lock_guard lock(m_);
    // Creates the entry when the session has not sent an event yet, so a watch can be armed ahead
    // of the first output.
    auto& s = sessions_[id];
    s.watch_target = target;
    s.watch_hit.reset();
    // Output that came before the call can already have met the target, and if nothing more
    // followed the waiter would sit until its deadline. The time recorded then is that of this
    // call, not of the event.
    if (s.data_bytes >= target) s.watch_hit = Clock::now();
  }
  std::optional<Clock::time_point> wait_watch(const std::string& id, Clock::time_point deadline) {
    std::unique_lock lock(m_);
    changed_.wait_until(lock, deadline, [&] { return sessions_[id].watch_hit.has_value(); });
    // Empty when the deadline passed. The watch stays armed in that case, until set_watch()
    // replaces it.
    return sessions_[id].watch_hit;
  }

  void reset_counters() {
    std::lock_guard lock(m_);
    emit_ns_ = 0;
    // The peak restarts from what is queued now rather than from zero, since those payloads still
    // take up memory. The per-session figures are not touched; they stay apart because new_id()
    // gives each session an id of its own.
    peak_queued_ = queued_;
    room_timeouts_ = 0;
  }
  double emit_seconds() {
    std::lock_guard lock(m_);
    return emit_ns_ / 1e9;
  }
  size_t peak_queued() {
    std::lock_guard lock(m_);
    return peak_queued_;
  }
  uint64_t room_timeouts() {
    std::lock_guard lock(m_);
    return room_timeouts_;
  }

  void start_slow_consumer(size_t high_water, double bytes_per_second) {
    // Has to come before the lock: stop_slow_consumer() takes the same mutex, which is not
    // recursive, and joins a thread that needs it too.
    stop_slow_consumer();
    std::lock_guard lock(m_);
    slow_ = true;
    stop_consumer_ = false;
    high_water_ = high_water;
    consumer_ = std::thread([this, bytes_per_second] { consume(bytes_per_second); });
  }

  void stop_slow_consumer() {
    // The thread and the queue are moved out under the lock and dealt with after it. Joining while
    // holding m_ would deadlock, because the consumer has to take m_ again to leave its loop.
    std::thread t;
    std::deque<std::string> rest;
    {
      std::lock_guard lock(m_);
      // Ending slow mode makes the condition in wait_for_room() true, so producers held there go
      // on instead of waiting for their time-out. What was still queued is dropped.
      slow_ = false;
      stop_consumer_ = true;
      t = std::move(consumer_);
      rest.swap(queue_);
      queued_ = 0;
    }
    room_.notify_all();
    consumer_wake_.notify_all();
    // With no consumer running there is nothing to join, so a second call, or one without a start,
    // does no harm.
    if (t.joinable()) t.join();
  }

 private:
  // Drains by credit: each round adds the bytes the elapsed time allows, and a payload leaves only
  // when the credit covers all of it. At 5,000,000 bytes/s a 10 ms round adds about 50,000, so a
  // payload of 1 MiB leaves after about 0.21 s.
  void consume(double rate) {
    // The cap, 2 MiB, applies only while the queue is empty. Capping a waiting queue as well would
    // leave a payload larger than this in it for good.
    constexpr double kMaxBankedCredit = 2u << 20;
    auto last = Clock::now();
    double credit = 0;
    std::unique_lock lock(m_);
    while (!stop_consumer_) {
      // Releases the lock for the length of the wait, which is when producers get in; the stop
      // flag ends it early.
      consumer_wake_.wait_for(lock, 10ms, [&] { return stop_consumer_; });
      const auto now = Clock::now();
      credit += rate * seconds_between(last, now);
      last = now;
      std::vector<std::string> taken;  // freed outside the lock
      while (!queue_.empty() && static_cast<double>(queue_.front().size()) <= credit) {
        credit -= static_cast<double>(queue_.front().size());
        queued_ -= queue_.front().size();
        taken.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
      // An idle consumer does not bank a burst for later.
      if (queue_.empty()) credit = std::min(credit, kMaxBankedCredit);
      // Repeated in every round that finds the queue at or below the mark, not just when it drops
      // past it, so a producer that arrives in between is also woken.
      if (queued_ <= high_water_) room_.notify_all();
      lock.unlock();
      // Cleared by hand because the lock is held again by the time the vector goes out of scope;
      // freeing large strings under it would hold up emit().
      taken.clear();
      lock.lock();
    }
  }

  std::mutex m_;
  std::condition_variable changed_, room_, consumer_wake_;
  std::map<std::string, SessionStats, std::less<>> sessions_;
  int64_t emit_ns_ = 0;
  bool slow_ = false;
  bool stop_consumer_ = false;
  size_t high_water_ = 0;
  // The summed size of the payloads in queue_. The two have to change together under m_, since
  // producers are held back by this number alone.
  size_t queued_ = 0;
  size_t peak_queued_ = 0;
  uint64_t room_timeouts_ = 0;
  std::deque<std::string> queue_;
  std::thread consumer_;
};

// ---------------------------------------------------------------------------------------
// Inputs

// Text shaped like `ls -lR` output: directory headers, "total" lines and long listings, a
// few names in UTF-8. With `color`, directory and executable names carry SGR sequences as
// `ls --color` writes them.
std::string ls_like_text(size_t target, bool color) {
  // The seed is fixed, so one build makes the same text in each run and its figures can be
  // compared. Colour draws nothing from the generator: both variants list the same entries until
  // the coloured one, being longer, reaches the target first.
  std::mt19937 rng(20240611);
  const char* users[] = {"alice", "build", "root", "www-data", "dev"};
  const char* stems[] = {"main",       "util",     "index",  "README", "config", "test_helper", "parser",
                         "render",     "Makefile", "schema", "notes",  "résumé", "café_menu",   "データ",
                         "日本語メモ", "lib",      "server", "client", "types",  "vendor"};
  const char* exts[] = {".c",   ".h",  ".cpp", ".ts", ".tsx", ".json", ".md",
                        ".txt", ".py", ".rs",  "",    ".o",   ".so.1", ".log"};
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string out;
  out.reserve(target + 4096);
  char line[512];
  // The size is checked only between directories, so the text runs past the target by up to one
  // directory block; the reserve above leaves space for that.
  for (int dir = 0; out.size() < target; ++dir) {
    std::snprintf(line, sizeof line, "./src/module%03d/part%02d:\n", dir, dir % 17);
    out += line;
    // 8 to 47 entries for each directory.
    const int entries = 8 + static_cast<int>(rng() % 40);
    std::snprintf(line, sizeof line, "total %d\n", entries * 4 + static_cast<int>(rng() % 100));
    out += line;
    for (int e = 0; e < entries; ++e) {
      // One entry in eight on average is a directory, and one in six of the others is executable.
      // The two exclude each other, so a name gets at most one colour.
      const bool is_dir = rng() % 8 == 0;
      const bool is_exec = !is_dir && rng() % 6 == 0;
      const char* perms = is_dir ? "drwxr-xr-x" : is_exec ? "-rwxr-xr-x" : "-rw-r--r--";
      const unsigned links = is_dir ? 2 + rng() % 6 : 1;
      const unsigned size = is_dir ? 4096 : rng() % 200000;
      const char* user = users[rng() % 5];
      std::string name = stems[rng() % 20];
      if (rng() % 3 == 0) name += "_" + std::to_string(rng() % 100);
      if (!is_dir) name += exts[rng() % 14];
      if (color && is_dir) name = "\x1b[01;34m" + name + "\x1b[0m";
      if (color && is_exec) name = "\x1b[01;32m" + name + "\x1b[0m";
      std::snprintf(line, sizeof line, "%s %2u %-8s %-8s %8u %s %2u %02u:%02u %s\n", perms, links, user, user, size,
                    months[rng() % 12], 1 + static_cast<unsigned>(rng() % 28), static_cast<unsigned>(rng() % 24),
                    static_cast<unsigned>(rng() % 60), name.c_str());
      out += line;
    }
    out += "\n";
  }
  return out;
}

// What the terminal delivers for `text` with default settings (ONLCR: "\n" becomes "\r\n").
std::string as_terminal_output(std::string_view text) {
  std::string out;
  // Leaves space for one line end in 16 bytes; text with shorter lines just makes the string grow.
  // "a\nb\n", 4 bytes, comes out as 6.
  out.reserve(text.size() + text.size() / 16);
  for (char c : text) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
  return out;
}

bool write_file(const fs::path& path, std::string_view content) {
  std::ofstream f(path, std::ios::binary);
  f.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(f);
}

// ---------------------------------------------------------------------------------------
// Process figures

struct CpuTimes {
  double user = 0, sys = 0;
  double total() const { return user + sys; }
};
// Covers all threads of this process, finished ones included, but not the children that produce
// the output. A difference of two calls therefore also holds whatever helper threads did in
// between.
CpuTimes own_cpu() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  auto sec = [](timeval t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {sec(u.ru_utime), sec(u.ru_stime)};
}

// VmRSS and VmHWM in bytes.
std::pair<uint64_t, uint64_t> rss_and_hwm() {
  // The kernel gives both in kB, hence the factor 1024: a line with 5120 kB gives 5,242,880.
  // strtoull skips the blanks after the name. A figure that cannot be read stays 0.
  std::ifstream f("/proc/self/status");
  std::string line;
  uint64_t rss = 0, hwm = 0;
  while (std::getline(f, line)) {
    if (line.rfind("VmRSS:", 0) == 0) rss = std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return {rss, hwm};
}

double mib(uint64_t bytes) { return bytes / 1048576.0; }

std::vector<int> thread_ids() {
  std::vector<int> ids;
  DIR* d = ::opendir("/proc/self/task");
  if (!d) return ids;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long tid = std::strtol(e->d_name, &end, 10);
    // Accepts only names that are digits throughout, which leaves out the entries "." and "..".
    if (*end == '\0' && end != e->d_name) ids.push_back(static_cast<int>(tid));
  }
  ::closedir(d);
  // name_session_threads() depends on this order twice: std::set_difference needs sorted input,
  // and the position of a new id stands for the order in which the threads were started.
  std::sort(ids.begin(), ids.end());
  return ids;
}

// User + system CPU of one thread of this process, in clock ticks; none once it is gone.
std::optional<uint64_t> thread_ticks(int tid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", tid);
  std::ifstream f(path);
  std::string stat;
  // A thread can end between being listed and being read; its file is then gone and the caller
  // skips it.
  if (!std::getline(f, stat)) return std::nullopt;
  // A thread's name may itself hold blanks and brackets, so counting fields from the start could
  // go wrong. The last closing bracket ends the name for certain.
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return std::nullopt;
  // After the name: state is field 3, utime field 14, stime field 15.
  std::istringstream rest(stat.substr(paren + 1));
  std::string field;
  uint64_t utime = 0, stime = 0;
  // The first word after the bracket is field 3, so i carries the field's number and the loop
  // stops once field 15 is read.
  for (int i = 3; i <= 15 && (rest >> field); ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return utime + stime;
}

// CPU per thread role. Session threads end with their session, so their figures are
// sampled while they run (what a thread spends after the last sample, at most 50 ms'
// worth, is missed). Threads that existed before start() count from then on.
class ThreadCpu {
 public:
  void start() {
    // Written before the sampler starts and not changed afterwards, so sample() never has to deal
    // with it. A thread born later has no entry here and counts from zero.
    for (int tid : thread_ids()) baseline_[tid] = thread_ticks(tid).value_or(0);
    running_ = true;
    sampler_ = std::thread([this] {
      {
        std::lock_guard lock(m_);
        // summary() leaves this thread out, so that the cost of sampling does not appear under
        // "other".
        self_ = static_cast<int>(::gettid());
      }
      while (running_.load()) {
        sample();
        std::this_thread::sleep_for(50ms);
      }
    });
  }
  void stop() {
    // One last reading on the calling thread, taken before the sampler is told to end, to catch
    // what was spent since its latest round.
    sample();
    running_ = false;
    if (sampler_.joinable()) sampler_.join();
  }
  // Names the threads a session start created: spawn_pty_session starts the closer, the
  // exit watcher, the activity monitor, the reader and the emitter, in that order.
  void name_session_threads(const std::vector<int>& before, const std::vector<int>& after) {
    // With 100 and 101 before and 105 to 109 added after, 108 becomes a reader and 109 an emitter.
    // This holds as long as thread numbers rise with each start.
    std::vector<int> fresh;
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(), std::back_inserter(fresh));
    // Any other count means that another thread came or went meanwhile and the positions cannot be
    // relied on; the new threads then stay unnamed and count as "other".
    if (fresh.size() != 5) return;
    std::lock_guard lock(m_);
    role_[fresh[3]] = "readers";
    role_[fresh[4]] = "emitters";
  }
  // "readers 1.23 s, emitters ..., main ..., other ..."
  std::string summary() {
    std::lock_guard lock(m_);
    std::map<std::string, double> by_role;
    // On Linux the first thread's id equals the process id.
    const int main_tid = static_cast<int>(::getpid());
    const double tick = 1.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
    for (const auto& [tid, ticks] : last_) {
      if (tid == self_) continue;
      const uint64_t base = baseline_.count(tid) ? baseline_[tid] : 0;
      const std::string role = tid == main_tid ? "main" : role_.count(tid) ? role_[tid] : "other";
      // The comparison keeps the unsigned difference from wrapping. With a baseline of 40 ticks, a
      // last reading of 90 and 100 ticks to the second this adds 0.50 s.
      by_role[role] += (ticks > base ? ticks - base : 0) * tick;
    }
    std::string out;
    char part[64];
    // A fixed list rather than the map's own keys, so a role without threads still prints, as 0.00
    // s.
    for (const char* r : {"readers", "emitters", "main", "other"}) {
      std::snprintf(part, sizeof part, "%s%s %.2f s", out.empty() ? "" : ", ", r, by_role[r]);
      out += part;
    }
    return out;
  }

 private:
  void sample() {
    for (int tid : thread_ids()) {
      if (auto t = thread_ticks(tid)) {
        // Locked for the update alone, not while /proc is read, so that naming threads is not held
        // up by a whole round of sampling.
        std::lock_guard lock(m_);
        // A thread that is gone keeps its last figure here, which is how the CPU of ended sessions
        // still reaches the summary.
        last_[tid] = std::max(last_[tid], *t);
      }
    }
  }

  std::mutex m_;
  std::atomic<bool> running_{false};
  std::thread sampler_;
  int self_ = -1;
  std::map<int, uint64_t> baseline_, last_;
  std::map<int, std::string> role_;
};

struct Summary {
  double p50 = 0, p99 = 0, max = 0, mean = 0;
};
// Takes a copy because it sorts. No samples give all zeros.
Summary summarize(std::vector<double> v) {
  Summary s;
  if (v.empty()) return s;
  std::sort(v.begin(), v.end());
  // Nearest rank: the sample at position ceil(p * n), counted from 1. For 1000 samples p50 is
  // index 499 and p99 index 989; for a single sample both are index 0.
  auto at = [&](double p) { return v[std::min(v.size() - 1, static_cast<size_t>(std::ceil(p * v.size())) - 1)]; };
  s.p50 = at(0.50);
  s.p99 = at(0.99);
  s.max = v.back();
  double sum = 0;
  for (double x : v) sum += x;
  s.mean = sum / v.size();
  return s;
}

// ---------------------------------------------------------------------------------------
// Shared state of the run

struct Bench {
  fs::path root;
  fs::path tmp;
  std::shared_ptr<BenchSink> sink = std::make_shared<BenchSink>();
  base::AppState state;
  // Initialised from state, so it has to stay declared after it.
  terminal::SessionMapHandle map = state.session_map;
  fs::path text_file;   // about 1 MiB of listing text
  fs::path chunk_file;  // its first 100 KiB, cut at a line end
  std::string text;
  uint64_t text_tty_bytes = 0;  // what one `cat` of text_file delivers through a terminal
  uint64_t chunk_tty_bytes = 0;
  int next_id = 0;

  // The number runs on over all stems (tp-1, then echo-2), so no id comes twice. The sink keeps
  // its figures by id and does not erase them; a repeated id would add to the earlier session's
  // bytes.
  std::string new_id(const char* stem) { return std::string(stem) + "-" + std::to_string(++next_id); }

  Status spawn(const std::string& id, std::vector<std::string> sh_args, ThreadCpu* cpu = nullptr) {
    terminal::SpawnRequest r{id, "/bin/sh",    std::move(sh_args), tmp.string(), 0,
                             0,  std::nullopt, std::nullopt,       std::nullopt};
    // The two lists have to enclose the start as tightly as possible, since every thread that
    // appears between them is taken for one of the session's. Without a ThreadCpu the reading of
    // /proc is saved.
    const std::vector<int> before = cpu ? thread_ids() : std::vector<int>{};
    Status s = terminal::spawn_pty_session(sink, state, map, r);
    if (cpu && s) cpu->name_session_threads(before, thread_ids());
    return s;
  }

  std::vector<std::string> live_ids() {
    std::vector<std::string> ids;
    // The ids are copied so that the lock is released before kill_all() hands the same map to
    // terminal_kill(). If the lock cannot be had the list is empty.
    if (auto m = map->lock())
      for (auto& [id, s] : **m) ids.push_back(id);
    return ids;
  }

  // Ends every session still in the map; true when all ended in time.
  bool kill_all(std::chrono::seconds grace) {
    // Asks all sessions to end first and only then waits, so they wind down side by side within
    // one grace period. A session counts as ended once it has left the map.
    for (const auto& id : live_ids()) terminal::terminal_kill(map, id);
    const auto deadline = Clock::now() + grace;
    while (Clock::now() < deadline) {
      if (live_ids().empty()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return live_ids().empty();
  }
};

// ---------------------------------------------------------------------------------------
// 1. Throughput

constexpr int kCopies = 256;
// The file is $1 and the number of rounds $2; the callers pass "sh" in front of them to fill $0.
// Passing the path as an argument, in quotes, keeps the shell from splitting or expanding it.
const char* kCatLoop = "i=0; while [ $i -lt $2 ]; do cat \"$1\"; i=$((i+1)); done";

// While ok is false only note means anything, and it holds the reason. reads is filled by
// bare_run() alone, sink_cpu by session_run() alone.
struct RunResult {
  double secs = 0;
  uint64_t bytes = 0;
  double cpu = 0;  // user + system of this process over the run
  double user = 0, sys = 0;
  double sink_cpu = 0;  // the part the bench sink spent counting, not the application's
  bool ok = false;
  uint64_t reads = 0;
  std::string note;
};

RunResult session_run(Bench& b) {
  RunResult r;
  const std::string id = b.new_id("tp");
  b.sink->reset_counters();
  ThreadCpu threads;
  // Started ahead of both the CPU and the time reading, so setting up the sampler is not charged
  // to the run. What it uses while sampling is part of r.cpu, though not of the per-thread
  // summary.
  threads.start();
  const CpuTimes c0 = own_cpu();
  // Taken before the spawn, as in bare_run(), so both figures include the start of the child.
  const auto t0 = Clock::now();
  if (auto s = b.spawn(id, {"-c", kCatLoop, "sh", b.text_file.string(), std::to_string(kCopies)}, &threads); !s) {
    // Needed on this path too: leaving with the sampler still joinable would terminate the
    // program.
    threads.stop();
    r.note = "spawn failed: " + s.error();
    return r;
  }
  const bool ended = b.sink->wait_ended(id, Clock::now() + 120s);
  threads.stop();
  if (!ended) {
    // A session that is merely slow would otherwise run on and take CPU from the next run.
    terminal::terminal_kill(b.map, id);
    b.sink->wait_ended(id, Clock::now() + 10s);
    r.note = "timed out";
    return r;
  }
  const auto st = b.sink->stats(id);
  // Ends at the session's own status event, so the time spent waking up and stopping the sampler
  // does not lower the rate.
  r.secs = seconds_between(t0, *st.ended_at);
  const CpuTimes c1 = own_cpu();
  r.cpu = c1.total() - c0.total();
  r.user = c1.user - c0.user;
  r.sys = c1.sys - c0.sys;
  r.sink_cpu = b.sink->emit_seconds();
  r.bytes = st.data_bytes;
  r.ok = true;
  char note[512];
  std::snprintf(note, sizeof note,
                "%llu events, payload %.1f MB, %.3f s CPU in this process: %s; %.3f s of it inside the sink",
                static_cast<unsigned long long>(st.output_events), st.payload_bytes / 1e6, r.cpu,
                threads.summary().c_str(), b.sink->emit_seconds());
  r.note = note;
  return r;
}

std::set<int> ptmx_descriptors() {
  std::set<int> found;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    const long fd = std::strtol(e->d_name, &end, 10);
    if (*end != '\0' || end == e->d_name) continue;
    char target[256];
    const std::string path = std::string("/proc/self/fd/") + e->d_name;
    // readlink() adds no terminating zero, so one byte of the buffer is kept back for it.
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::string_view(target).ends_with("ptmx")) found.insert(static_cast<int>(fd));
  }
  ::closedir(d);
  return found;
}

// The master descriptor of a child just started by spawn_in_pty: PtyDevice keeps its
// descriptor to itself, and it is the ptmx descriptor that was not open before. -1 when
// there is none.
int new_ptmx_descriptor(const std::set<int>& before) {
  // The set must be taken right before the spawn, with no other terminal opened in between. The
  // device goes on owning the descriptor that is returned, so the callers use it but do not close
  // it.
  for (int f : ptmx_descriptors())
    if (!before.count(f)) return f;
  return -1;
}

// PlainRead takes the descriptor away from under the device and reads it directly; DeviceRead goes
// through PtyDevice::read. The gap between them is what the device's own read costs.
enum class BareRead { PlainRead, DeviceRead };

// The same child read straight off the master, with nothing done to the bytes.
RunResult bare_run(Bench& b, BareRead how) {
  RunResult r;
  platform::SpawnOptions o;
  o.argv = {"/bin/sh", "-c", kCatLoop, "sh", b.text_file.string(), std::to_string(kCopies)};
  o.cwd = b.tmp;
  const std::set<int> before = ptmx_descriptors();
  const CpuTimes c0 = own_cpu();
  const auto t0 = Clock::now();
  auto child = platform::spawn_in_pty(o, terminal::kMinCols, terminal::kMinRows);
  if (!child) {
    r.note = "spawn failed: " + child.error();
    return r;
  }
  std::vector<char> buffer(65536);
  if (how == BareRead::PlainRead) {
    // Blocking reads without poll() are the cheapest way to drain a terminal.
    const int fd = new_ptmx_descriptor(before);
    if (fd < 0) {
      r.note = "master descriptor not found";
      // The child is already running at this point, so it has to be hung up and waited for before
      // giving up.
      child->device->hang_up();
      platform::wait_process(child->pid);
      return r;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    for (;;) {
      const ssize_t n = ::read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        r.bytes += static_cast<uint64_t>(n);
        ++r.reads;
        continue;
      }
      // A signal can interrupt a blocking read without any data being lost, so the read is simply
      // repeated.
      if (n < 0 && errno == EINTR) continue;
      break;  // EIO: every slave descriptor closed and everything read
    }
  } else {
    for (;;) {
      // An error and an end of input both finish the loop; a child that failed early shows only as
      // a byte count below the expected one.
      auto n = child->device->read(buffer.data(), buffer.size());
      if (!n || *n == 0) break;
      r.bytes += *n;
      ++r.reads;
    }
  }
  // Read before waiting for the child, so the rate covers the reading and not the time the child
  // takes to go.
  const auto t1 = Clock::now();
  platform::wait_process(child->pid);
  r.secs = seconds_between(t0, t1);
  const CpuTimes c1 = own_cpu();
  r.cpu = c1.total() - c0.total();
  r.user = c1.user - c0.user;
  r.sys = c1.sys - c0.sys;
  r.ok = true;
  char note[128];
  std::snprintf(note, sizeof note, "%.3f s CPU in this process, %llu reads of %.0f bytes on average", r.cpu,
                static_cast<unsigned long long>(r.reads), r.reads ? static_cast<double>(r.bytes) / r.reads : 0.0);
  r.note = note;
  return r;
}

void measure_throughput(Bench& b) {
  // The bare read loops have no deadline of their own, so this budget is what ends them if a child
  // stops writing without exiting.
  arm_watchdog("throughput", 900s);
  const uint64_t expected = b.text_tty_bytes * kCopies;
  std::printf("\n== 1. Throughput: %d x cat of a %.2f MB ls -lR-like file (%.1f MB through the terminal)\n", kCopies,
              b.text.size() / 1e6, expected / 1e6);
  std::vector<double> session_rates, plain_rates, device_rates;
  // A failed run adds no rate, so it cannot drag the best or the median down. A run with the wrong
  // byte count does keep its rate, but is marked as a mismatch.
  auto show = [&](const char* what, int run, const RunResult& r, std::vector<double>& rates) {
    if (!r.ok) {
      std::printf("  run %d %-26s FAILED: %s\n", run, what, r.note.c_str());
      return;
    }
    const double rate = mb_per_s(r.bytes, r.secs);
    rates.push_back(rate);
    std::printf("  run %d %-26s %8.1f MB/s  %.3f s  bytes %s  (%s)\n", run, what, rate, r.secs,
                r.bytes == expected ? "ok" : ("MISMATCH " + std::to_string(r.bytes)).c_str(), r.note.c_str());
    std::fflush(stdout);
  };
  // CPU of the session against the bare read() loop run right after it on the same bytes.
  std::vector<double> cpu_ratios, cpu_ratios_without_sink;
  std::vector<RunResult> session_runs, plain_runs;
  // The three kinds take turns within each round, so a change in the machine's load during the
  // stage touches all of them rather than one.
  for (int run = 1; run <= 3; ++run) {
    const RunResult s = session_run(b);
    show("session", run, s, session_rates);
    const RunResult p = bare_run(b, BareRead::PlainRead);
    show("bare read() loop", run, p, plain_rates);
    show("bare PtyDevice::read loop", run, bare_run(b, BareRead::DeviceRead), device_rates);
    // CPU is compared only where both runs delivered all the bytes, as a short run would look
    // cheap. The four vectors are filled together, so one index names the same pair in each.
    if (s.ok && p.ok && p.cpu > 0 && s.bytes == expected && p.bytes == expected) {
      cpu_ratios.push_back(s.cpu / p.cpu);
      cpu_ratios_without_sink.push_back((s.cpu - s.sink_cpu) / p.cpu);
      session_runs.push_back(s);
      plain_runs.push_back(p);
    }
  }
  auto best = [](std::vector<double> v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
  // Takes the upper middle value: index 1 both for three runs and for two. The copy is sorted, and
  // an empty list gives 0.
  auto median = [](std::vector<double> v) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("  session:                   best %8.1f MB/s  median %8.1f MB/s\n", best(session_rates),
              median(session_rates));
  std::printf("  bare read() loop:          best %8.1f MB/s  median %8.1f MB/s\n", best(plain_rates),
              median(plain_rates));
  std::printf("  bare PtyDevice::read loop: best %8.1f MB/s  median %8.1f MB/s\n", best(device_rates),
              median(device_rates));
  if (best(plain_rates) > 0)
    std::printf("  THROUGHPUT session / bare read(): best %.1f %%  median %.1f %%  (target >= 90 %%)\n",
                100 * best(session_rates) / best(plain_rates), 100 * median(session_rates) / median(plain_rates));
  for (size_t i = 0; i < cpu_ratios.size(); ++i) {
    const RunResult& s = session_runs[i];
    const RunResult& p = plain_runs[i];
    std::printf("  cpu pair %zu: session user %.3f + sys %.3f = %.3f s (sink %.3f s); bare read() user %.3f + sys %.3f = "
                "%.3f s; ratio %.2f (%.2f without the sink)\n",
                i + 1, s.user, s.sys, s.cpu, s.sink_cpu, p.user, p.sys, p.cpu, cpu_ratios[i], cpu_ratios_without_sink[i]);
  }
  if (!cpu_ratios.empty())
    std::printf("  CPU session / bare read() over %.1f MB: median %.2f  (%.2f without the sink's counting; target <= 1.3)\n",
                expected / 1e6, median(cpu_ratios), median(cpu_ratios_without_sink));
}

// ---------------------------------------------------------------------------------------
// 2. Echo latency

void print_latency(const char* label, const std::vector<double>& us, int failures) {
  // Failed keys are only counted; they have no time and so do not show in the percentiles.
  const Summary s = summarize(us);
  const auto over8 = std::count_if(us.begin(), us.end(), [](double x) { return x > 8000; });
  std::printf(
      "  LATENCY %-36s p50 %7.0f us  p99 %7.0f us  max %7.0f us  mean %7.0f us  (%zu samples, %ld over 8 ms, "
      "%d failed)\n",
      label, s.p50, s.p99, s.max, s.mean, us.size(), static_cast<long>(over8), failures);
  std::fflush(stdout);
}

// With echo off in the terminal, what comes back comes from cat, and raw mode passes each byte on
// without waiting for a line end. READY is printed after stty, so its five bytes prove that the
// settings are in force; keys typed before cat runs wait in the terminal.
const char* kEchoChild = "stty raw -echo; printf READY; exec cat";
constexpr int kKeys = 1000;
// Typed ahead of the 1000 measured keys in each pass and left out of the times; one that fails
// still counts as failed.
constexpr int kWarmUpKeys = 10;

// The same echo straight through the master descriptor: what the terminal and the child
// cost without the session's threads.
void bare_echo(Bench& b) {
  platform::SpawnOptions o;
  o.argv = {"/bin/sh", "-c", kEchoChild};
  o.cwd = b.tmp;
  const std::set<int> before = ptmx_descriptors();
  auto child = platform::spawn_in_pty(o, terminal::kMinCols, terminal::kMinRows);
  if (!child) {
    std::printf("  bare echo: spawn failed: %s\n", child.error().c_str());
    return;
  }
  const int fd = new_ptmx_descriptor(before);
  // Reads `want` bytes or gives up after 2 s.
  auto read_some = [&](size_t want) {
    char buf[64];
    size_t got = 0;
    const auto deadline = Clock::now() + 2s;
    // Polls in slices of 100 ms so that the deadline is looked at even when nothing arrives. No
    // more than the missing bytes are asked for, so nothing beyond them is swallowed.
    while (got < want && Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd, buf, std::min(sizeof buf, want - got));
      if (n > 0)
        got += static_cast<size_t>(n);
      else if (n < 0 && errno != EAGAIN && errno != EINTR)
        break;
    }
    return got == want;
  };
  // Five is the length of READY. The descriptor is tested first, because read_some() would
  // otherwise poll an invalid one until its time is up.
  if (fd >= 0 && read_some(5)) {
    for (auto gap : {0ms, 10ms}) {
      std::vector<double> us;
      int failures = 0;
      for (int k = 0; k < kKeys + kWarmUpKeys; ++k) {
        // The pause comes before the clock is read, so it is not part of the key's time.
        if (gap.count() > 0) std::this_thread::sleep_for(gap);
        const char key = static_cast<char>('a' + k % 26);
        const auto t0 = Clock::now();
        if (::write(fd, &key, 1) != 1 || !read_some(1)) {
          ++failures;
          continue;
        }
        if (k >= kWarmUpKeys) us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
      print_latency(gap.count() ? "bare master, 10 ms between keys:" : "bare master, back to back:", us, failures);
    }
  } else {
    std::printf("  bare echo: the child never became ready\n");
  }
  child->device->hang_up();
  if (fd >= 0) {
    char buf[4096];
    const auto deadline = Clock::now() + 5s;
    // Reads off what is left until the end of input or an error other than EAGAIN and EINTR shows
    // that the child's side is closed, for 5 s at most; then the child is waited for.
    while (Clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) break;
    }
  }
  platform::wait_process(child->pid);
}

void measure_latency(Bench& b) {
  // A key that never echoes costs 2 s, so 1010 of them would take over half an hour; the budget
  // cuts that short.
  arm_watchdog("latency", 120s);
  std::printf(
      "\n== 2. Echo latency: %d single-character keys (queue_input) into `stty raw -echo; cat`, each timed "
      "to the output event that carries its echo (target p99 < 2000 us)\n",
      kKeys);
  const std::string id = b.new_id("echo");
  if (auto s = b.spawn(id, {"-c", kEchoChild}); !s) {
    std::printf("  FAILED to spawn: %s\n", s.error().c_str());
    return;
  }
  // Five bytes again for READY. They may have arrived already, a case set_watch() covers by
  // recording the hit itself.
  b.sink->set_watch(id, 5);
  if (!b.sink->wait_watch(id, Clock::now() + 10s)) {
    std::printf("  FAILED: the session never became ready\n");
    terminal::terminal_kill(b.map, id);
    return;
  }
  std::this_thread::sleep_for(20ms);  // let "READY" be flushed before timing starts

  auto run = [&](const char* label, std::chrono::milliseconds gap) {
    std::vector<double> us;
    int failures = 0;
    for (int k = 0; k < kKeys + kWarmUpKeys; ++k) {
      if (gap.count() > 0) std::this_thread::sleep_for(gap);
      // Whatever byte comes next is taken for this key's echo. That works only with nothing else
      // on its way, hence the pause above and a single key in flight at a time.
      const uint64_t target = b.sink->stats(id).data_bytes + 1;
      // Armed before the key is sent, so that the hit carries the time of the event and not that
      // of a late call to set_watch().
      b.sink->set_watch(id, target);
      const std::string key(1, static_cast<char>('a' + k % 26));
      const auto t0 = Clock::now();
      // Written as the page's keys are, on the pane's input thread; a key that fails to be
      // written never echoes and counts as a failure below.
      terminal::queue_input(b.map, id, key, true, [](const Status&) {});
      auto hit = b.sink->wait_watch(id, t0 + 2s);
      if (!hit) {
        ++failures;
        continue;
      }
      // The hit is stamped as the event enters the sink, so the time this thread needs to wake up
      // is not in the figure.
      if (k >= kWarmUpKeys) us.push_back(std::chrono::duration<double, std::micro>(*hit - t0).count());
    }
    print_latency(label, us, failures);
  };
  run("session, back to back:", 0ms);
  run("session, 10 ms between keys:", 10ms);

  // The session is ended before the reference run, so that its threads do not compete with the
  // bare echo.
  terminal::terminal_kill(b.map, id);
  if (!b.sink->wait_ended(id, Clock::now() + 10s)) std::printf("  echo session did not end after kill\n");
  bare_echo(b);
}

// ---------------------------------------------------------------------------------------
// 3. Memory under a slow consumer

void measure_memory(Bench& b) {
  arm_watchdog("memory", 120s);
  constexpr auto kDuration = 20s;
  constexpr size_t kHighWater = 16u << 20;
  // Over 20 s this drains about 100 MB. `yes` can write far more than that, so the queue is
  // expected to stand at its mark and the session to hold back the rest.
  constexpr double kDrainRate = 5e6;
  std::printf("\n== 3. Memory: `yes` for %lld s, events drained at %.0f MB/s, sink blocks producers above %.0f MiB\n",
              static_cast<long long>(kDuration.count()), kDrainRate / 1e6, mib(kHighWater));

  // Earlier measures leave freed heap behind; hand it back and restart the peak so the
  // growth is this session's alone.
  ::malloc_trim(0);
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  std::this_thread::sleep_for(100ms);
  const uint64_t base_rss = rss_and_hwm().first;

  std::atomic<bool> sampling{true};
  // Starts at the baseline and only rises, so the unsigned differences taken further down cannot
  // wrap.
  std::atomic<uint64_t> peak_rss{base_rss};
  std::thread sampler([&] {
    while (sampling.load()) {
      const uint64_t rss = rss_and_hwm().first;
      // Only this thread writes the peak, so a separate load and store are enough. A spike between
      // two samples is missed here; VmHWM is printed next to it for that reason.
      if (rss > peak_rss.load()) peak_rss.store(rss);
      std::this_thread::sleep_for(100ms);
    }
  });

  // Slow mode has to be on before the session starts, or its first payloads would be dropped as
  // fast as they come and miss the queue.
  b.sink->start_slow_consumer(kHighWater, kDrainRate);
  b.sink->reset_counters();
  const std::string id = b.new_id("yes");
  const auto t0 = Clock::now();
  // exec puts `yes` in the shell's place, so the flooding program is the session's own child.
  if (auto s = b.spawn(id, {"-c", "exec yes"}); !s) {
    std::printf("  FAILED to spawn: %s\n", s.error().c_str());
  } else {
    std::this_thread::sleep_for(kDuration);
    const auto st = b.sink->stats(id);
    const double secs = seconds_between(t0, Clock::now());
    const auto [rss_now, hwm_now] = rss_and_hwm();
    std::printf(
        "  received %.1f MB of data in %.1f s (%.2f MB/s), %llu events; sink queue peak %.1f MiB; "
        "wait_for_room time-outs %llu\n",
        st.data_bytes / 1e6, secs, mb_per_s(st.data_bytes, secs), static_cast<unsigned long long>(st.output_events),
        mib(b.sink->peak_queued()), static_cast<unsigned long long>(b.sink->room_timeouts()));
    std::printf(
        "  MEMORY peak growth: sampled VmRSS %+.1f MiB, VmHWM %+.1f MiB (baseline VmRSS %.1f MiB; now %.1f MiB)"
        "  (target < 64 MiB)\n",
        mib(peak_rss.load() - base_rss), mib(hwm_now > base_rss ? hwm_now - base_rss : 0), mib(base_rss), mib(rss_now));

    // The slow consumer is still running here, so the time to end includes winding down with the
    // queue full, the hardest case.
    const auto k0 = Clock::now();
    terminal::terminal_kill(b.map, id);
    if (b.sink->wait_ended(id, Clock::now() + 30s)) {
      // The exit watcher reports the exit code on its own thread, possibly just after the end.
      auto end = b.sink->stats(id);
      // Waits up to 200 x 10 ms = 2 s for the code, and reports it as missing after that.
      for (int i = 0; i < 200 && !end.exit_code; ++i) {
        std::this_thread::sleep_for(10ms);
        end = b.sink->stats(id);
      }
      std::printf(
          "  after terminal_kill the session ended in %.0f ms (exit code %s); peak VmRSS growth including "
          "the wind-down %+.1f MiB\n",
          1000 * seconds_between(k0, *end.ended_at),
          end.exit_code ? std::to_string(*end.exit_code).c_str() : "not reported", mib(peak_rss.load() - base_rss));
    } else {
      std::printf("  FAILED: the session did not end within 30 s of terminal_kill\n");
    }
  }
  // Reached on the failure paths as well. Both helper threads have to be gone before returning:
  // the sampler uses locals of this function, and a joinable thread would terminate the program on
  // destruction.
  b.sink->stop_slow_consumer();
  sampling.store(false);
  sampler.join();
}

// ---------------------------------------------------------------------------------------
// 4. Many sessions at once

constexpr int kManySessions = 20;
constexpr int kManyChunks = 100;  // 100 x (100 KiB, then 0.1 s) is about 1 MB/s for 10 s
// Takes the file and the number of rounds as $1 and $2. The sleeps alone make 10 s for 100 rounds,
// so the wall time says little and the CPU share is what to compare.
const char* kChunkLoop = "i=0; while [ $i -lt $2 ]; do cat \"$1\"; sleep 0.1; i=$((i+1)); done";

// The share is of one core and can pass 100 % with several threads: 3 s of CPU over 2 s of wall
// time print as 150 %.
void print_cpu(const char* what, const CpuTimes& c0, const CpuTimes& c1, double wall, const std::string& extra) {
  std::printf("  CPU %-20s user %.3f s + sys %.3f s = %.3f s over %.2f s wall = %.1f %% of one core%s\n", what,
              c1.user - c0.user, c1.sys - c0.sys, c1.total() - c0.total(), wall, 100 * (c1.total() - c0.total()) / wall,
              extra.c_str());
}

// The same children, each drained by a thread of plain blocking read() calls: the cost of
// the terminal reads alone.
void bare_many(Bench& b) {
  struct Child {
    platform::PtyChild pty;
    // Borrowed from pty's device, which keeps owning it; the reader threads do not close it.
    int fd = -1;
    uint64_t bytes = 0, reads = 0;
  };
  std::vector<Child> children;
  std::vector<std::thread> readers;
  const CpuTimes c0 = own_cpu();
  const auto t0 = Clock::now();
  for (int i = 0; i < kManySessions; ++i) {
    platform::SpawnOptions o;
    o.argv = {"/bin/sh", "-c", kChunkLoop, "sh", b.chunk_file.string(), std::to_string(kManyChunks)};
    o.cwd = b.tmp;
    // Taken anew for each child, because the masters of the children before it are still open and
    // would otherwise pass for the new one.
    const std::set<int> before = ptmx_descriptors();
    auto child = platform::spawn_in_pty(o, terminal::kMinCols, terminal::kMinRows);
    if (!child) {
      std::printf("  bare spawn failed: %s\n", child.error().c_str());
      continue;
    }
    const int fd = new_ptmx_descriptor(before);
    if (fd < 0) {
      child->device->hang_up();
      platform::wait_process(child->pid);
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    children.push_back(Child{*child, fd});
  }
  // The readers start only once the vector is complete: each holds a reference to its element, and
  // a later push_back could move the elements. Children started earlier meanwhile fill their
  // terminal's buffer and wait.
  for (auto& c : children) {
    readers.emplace_back([&c] {
      std::vector<char> buffer(65536);
      for (;;) {
        const ssize_t n = ::read(c.fd, buffer.data(), buffer.size());
        if (n > 0) {
          c.bytes += static_cast<uint64_t>(n);
          ++c.reads;
        } else if (!(n < 0 && errno == EINTR)) {
          break;
        }
      }
    });
  }
  // The counters are plain integers without a lock; the join is what makes them ready to be read
  // here.
  for (auto& t : readers) t.join();
  const auto t1 = Clock::now();
  const CpuTimes c1 = own_cpu();
  uint64_t bytes = 0, reads = 0;
  for (auto& c : children) {
    platform::wait_process(c.pty.pid);
    bytes += c.bytes;
    reads += c.reads;
  }
  const double wall = seconds_between(t0, t1);
  std::printf(
      "  bare: %zu children read with plain read(); wall %.2f s; %.1f MB, %llu reads of %.0f bytes on average\n",
      children.size(), wall, bytes / 1e6, static_cast<unsigned long long>(reads),
      reads ? static_cast<double>(bytes) / reads : 0.0);
  print_cpu("bare read() loops:", c0, c1, wall, "");
}

void measure_many(Bench& b) {
  arm_watchdog("many", 180s);
  std::printf("\n== 4. %d sessions at once, each printing %.0f KB then sleeping 0.1 s, %d times\n", kManySessions,
              b.chunk_tty_bytes / 1e3, kManyChunks);
  b.sink->reset_counters();
  std::vector<std::string> ids;
  ThreadCpu threads;
  threads.start();
  const CpuTimes c0 = own_cpu();
  const auto t0 = Clock::now();
  std::vector<double> spawn_ms;
  for (int i = 0; i < kManySessions; ++i) {
    ids.push_back(b.new_id("many"));
    // With the thread names wanted, each timed call also includes two listings of /proc/self/task.
    const auto s0 = Clock::now();
    if (auto s =
            b.spawn(ids.back(), {"-c", kChunkLoop, "sh", b.chunk_file.string(), std::to_string(kManyChunks)}, &threads);
        !s)
      std::printf("  spawn %s failed: %s\n", ids.back().c_str(), s.error().c_str());
    spawn_ms.push_back(1000 * seconds_between(s0, Clock::now()));
  }
  const Summary spawn_summary = summarize(spawn_ms);
  int ended = 0;
  Clock::time_point last_end = t0;
  for (const auto& id : ids) {
    // The 60 s count from the common start, so waiting for the sessions one after another takes no
    // longer than waiting for the slowest.
    if (b.sink->wait_ended(id, t0 + 60s)) {
      ++ended;
      last_end = std::max(last_end, *b.sink->stats(id).ended_at);
    }
  }
  // Read before the sampler is stopped, so that its last round and the join are not charged to the
  // sessions.
  const CpuTimes c1 = own_cpu();
  threads.stop();
  // Ends at the latest status event rather than at the moment it was noticed; if a session is
  // still running, the only end there is to take is now.
  const double wall = seconds_between(t0, ended == kManySessions ? last_end : Clock::now());
  uint64_t bytes = 0, events = 0;
  for (const auto& id : ids) {
    const auto st = b.sink->stats(id);
    bytes += st.data_bytes;
    events += st.output_events;
  }
  // The chunk comes 100 x 20 = 2000 times. It is at most 102,400 bytes long, so this is at most
  // 204.8 MB before the carriage returns are added.
  const uint64_t expected = b.chunk_tty_bytes * kManyChunks * kManySessions;
  std::printf("  %d of %d ended; wall %.2f s; %.1f MB received (%s), %.2f MB/s in all, %llu events (%.0f/s)\n", ended,
              kManySessions, wall, bytes / 1e6, bytes == expected ? "all bytes" : "BYTES MISSING",
              mb_per_s(bytes, wall), static_cast<unsigned long long>(events), events / wall);
  std::printf("  spawn_pty_session calls (thread naming included): mean %.1f ms, max %.1f ms\n", spawn_summary.mean,
              spawn_summary.max);
  char extra[512];
  std::snprintf(extra, sizeof extra, "\n      by thread: %s; %.3f s inside the sink", threads.summary().c_str(),
                b.sink->emit_seconds());
  print_cpu("of this process:", c0, c1, wall, extra);
  // Sessions left running would add their CPU to that of the bare loops measured next.
  if (ended != kManySessions) b.kill_all(10s);
  // Let the sessions' hang-up helpers finish before the reference run.
  std::this_thread::sleep_for(platform::PtyDevice::kGrace + platform::PtyDevice::kReaderGrace);
  bare_many(b);
}

// ---------------------------------------------------------------------------------------
// 5. The emitter's per-flush steps alone, on one ~1 MiB flush of terminal output

void measure_parts(Bench& b) {
  arm_watchdog("parts", 300s);
  std::printf("\n== 5. Output emitter steps timed alone on one ~1 MiB flush (as in OutputEmitter::flush)\n");
  const std::string plain = as_terminal_output(b.text);
  const std::string colored = as_terminal_output(ls_like_text(1u << 20, true));
  for (const auto* input : {&plain, &colored}) {
    const std::string& raw = *input;
    // An input of 1,064,000 bytes gets 481 repetitions; a much larger one still gets 20.
    const int reps = std::max(20, static_cast<int>(512e6 / raw.size()));  // ~512 MB per step
    // Every step returns a number that ends up in this volatile, so the compiler cannot drop the
    // work as unused.
    volatile size_t keep = 0;
    auto time = [&](const char* what, const std::function<size_t()>& step) {
      const auto t0 = Clock::now();
      for (int i = 0; i < reps; ++i) keep = keep + step();
      const double secs = seconds_between(t0, Clock::now());
      const double rate = mb_per_s(static_cast<uint64_t>(raw.size()) * reps, secs);
      // 268.435456 MB are 256 MiB: a step that handles 1000 MB/s needs 268.4 ms for them.
      std::printf("    %-44s %8.0f MB/s  %7.1f ms CPU per 256 MiB\n", what, rate, 268.435456 / rate * 1000);
      return secs;
    };
    std::printf("  %s (%.2f MB, %d reps):\n", input == &plain ? "plain listing" : "listing with SGR colours",
                raw.size() / 1e6, reps);
    // Prepared outside the timing, because the steps below take decoded or stripped text as input
    // and should not be charged for making it.
    const std::string text = util::decode_utf8_lossy(raw);
    const std::string stripped = util::strip_escapes(text);
    time("find_osc7_folder", [&] { return terminal::find_osc7_folder(raw).has_value() ? 1 : 0; });
    time("is_valid_utf8", [&] { return util::is_valid_utf8(raw) ? 1 : 0; });
    time("decode_utf8_lossy (invalid text only)", [&] { return util::decode_utf8_lossy(raw).size(); });
    time("strip_escapes (while a token is sought)", [&] { return util::strip_escapes(text).size(); });
    time("strip_escapes_tail (200 characters)", [&] { return util::strip_escapes_tail(text, 200).size(); });
    // Lives across the repetitions, so each one appends to the tail left by the one before, as
    // successive flushes do.
    std::string tail;
    time("activity tail update (tail += stripped, trim)", [&] {
      tail += stripped;
      // The byte length is a cheap first test only: 100 characters of three bytes are 300 bytes
      // yet need no trimming, and then the sizes below are equal and nothing is erased.
      if (tail.size() > 200) {
        std::string_view last = util::last_chars(tail, 200);
        if (last.size() != tail.size()) tail.erase(0, tail.size() - last.size());
      }
      return tail.size();
    });
    time("output_payload (JSON escaping)", [&] { return terminal::output_payload("tp-1", text).size(); });
    // Keeps what a flush keeps (the output buffer, the tail), so the allocator sees the
    // same pattern as in a session; run on a thread of its own like the emitter.
    double chain_secs = 0;
    std::thread([&] {
      terminal::OutputBuffer buffer;
      std::string chain_tail;
      chain_secs = time("whole flush of valid text, no token sought", [&] {
        // The results are added up and returned, so none of the steps can be left out by the
        // optimiser.
        size_t n = terminal::find_osc7_folder(raw).has_value();
        const bool valid = util::is_valid_utf8(raw);
        std::string s = util::strip_escapes_tail(raw, 200);
        chain_tail += s;
        std::string_view last = util::last_chars(chain_tail, 200);
        chain_tail.erase(0, chain_tail.size() - last.size());
        n += terminal::output_payload("tp-1", raw).size();
        // The copy is part of the timed work, since the buffer is handed a string of its own.
        buffer.append(std::string(raw));
        return n + valid;
      });
    }).join();
    (void)chain_secs;
    const std::string payload = terminal::output_payload("tp-1", text);
    // Runs over the whole payload, envelope included, while the rate is worked out from the raw
    // size like those of the other steps.
    time("bench sink's own data count (not app cost)", [&] { return static_cast<size_t>(unescaped_length(payload)); });
    std::fflush(stdout);
  }
}

// ---------------------------------------------------------------------------------------

bool make_sandbox(Bench& b) {
  // An array rather than a pointer to a literal, because mkdtemp() writes the chosen name into it.
  char pattern[] = "/tmp/tasven-terminal-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return false;
  b.root = pattern;
  // Code that looks up its folders through these variables lands inside the sandbox, and so do the
  // children, which keeps the user's own settings and data out of the run.
  const std::pair<const char*, const char*> vars[] = {{"HOME", "home"},
                                                      {"TMPDIR", "tmp"},
                                                      {"XDG_RUNTIME_DIR", "runtime"},
                                                      {"XDG_CONFIG_HOME", "config"},
                                                      {"XDG_DATA_HOME", "data"},
                                                      {"XDG_CACHE_HOME", "cache"}};
  for (const auto& [name, sub] : vars) {
    const fs::path dir = b.root / sub;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return false;
    // Sets the mode to the owner alone, as the XDG rules ask for the runtime folder.
    fs::permissions(dir, fs::perms::owner_all, ec);
    ::setenv(name, dir.c_str(), 1);
  }
  b.tmp = b.root / "tmp";
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // A set, so a name given twice runs once; the order on the command line has no effect on the
  // order of the stages.
  std::set<std::string> chosen(argv + 1, argv + argc);
  const std::set<std::string> known = {"throughput", "latency", "memory", "many", "parts"};
  // Checked before the sandbox exists, so a mistyped name leaves nothing behind.
  for (const auto& c : chosen) {
    if (!known.count(c)) {
      std::fprintf(stderr, "usage: %s [throughput|latency|memory|many|parts ...]\n", argv[0]);
      return 2;
    }
  }
  auto wanted = [&](const char* name) { return chosen.empty() || chosen.count(name) != 0; };

  // Before any thread starts: the children inherit this environment.
  static Bench b;
  if (!make_sandbox(b)) {
    std::fprintf(stderr, "cannot create the temporary folder\n");
    return 1;
  }
  start_watchdog();

#if defined(__OPTIMIZE__) && defined(NDEBUG)
  // The two macros describe how this file was compiled and say nothing of the libraries it is
  // linked with.
  const char* build = "optimised, NDEBUG";
#elif defined(__OPTIMIZE__)
  const char* build = "optimised, assertions on";
#else
  const char* build = "NOT optimised";
#endif
  std::printf("terminal_bench (%s build); %u hardware threads; sandbox %s\n", build,
              std::thread::hardware_concurrency(), b.root.c_str());

  b.text = ls_like_text(1u << 20, false);
  const std::string tty = as_terminal_output(b.text);
  b.text_tty_bytes = tty.size();
  // The search goes backwards from index 102,399, and the + 1 keeps the line end in the chunk: a
  // newline at 102,350 gives 102,351 bytes. No line is longer than 511 bytes, so one is always
  // found.
  const size_t chunk_end = b.text.rfind('\n', 100 * 1024 - 1) + 1;
  const std::string chunk = b.text.substr(0, chunk_end);
  b.chunk_tty_bytes = as_terminal_output(chunk).size();
  b.text_file = b.tmp / "listing.txt";
  b.chunk_file = b.tmp / "chunk.txt";
  if (!write_file(b.text_file, b.text) || !write_file(b.chunk_file, chunk)) {
    std::fprintf(stderr, "cannot write the input files\n");
    return 1;
  }

  if (wanted("throughput")) measure_throughput(b);
  if (wanted("latency")) measure_latency(b);
  if (wanted("memory")) measure_memory(b);
  if (wanted("many")) measure_many(b);
  if (wanted("parts")) measure_parts(b);

  // Replaces the deadline of the last stage, which could otherwise run out during the clean-up and
  // be reported under that stage's name.
  arm_watchdog("clean-up", 30s);
  const bool clean = b.kill_all(10s);
  if (!clean) std::printf("\nsessions still running at the end: %zu\n", b.live_ids().size());
  // Hang-up helpers finish their grace period before the folder goes.
  std::this_thread::sleep_for(platform::PtyDevice::kGrace + platform::PtyDevice::kReaderGrace);
  // With an error code the removal does not throw, so a folder that cannot be removed does not
  // change the exit status.
  std::error_code ec;
  fs::remove_all(b.root, ec);
  // _exit() leaves stdio buffers unwritten, so the last figures are pushed out here.
  std::fflush(stdout);
  // Detached session threads may still be winding down; leave without running destructors.
  ::_exit(clean ? 0 : 1);
}
