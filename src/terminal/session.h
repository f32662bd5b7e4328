#pragma once
// The shared model of running terminal sessions.
//
// Lock order: the session map first, then at most one lock of one record (pane_writer,
// master, activity or output_buffer). Nobody takes the map while holding a record lock and
// nobody holds two record locks at once. No terminal input or output happens while the
// map is locked.
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "platform/pty.h"
#include "terminal/interruption.h"
#include "terminal/input_queue.h"
#include "terminal/user_line.h"
#include "base/app_state.h"
#include "util/guarded.h"

namespace tasven::terminal {

using Clock = std::chrono::steady_clock;

// A channel of empty messages with any number of senders and one receiver, which wakes on
// a message or when the last sender is gone.
class CloseChannel {
 public:
  class Sender {
   public:
    explicit Sender(std::shared_ptr<CloseChannel> channel);
    Sender(const Sender& other);
    Sender(Sender&&) noexcept = default;
    Sender& operator=(const Sender&) = delete;
    Sender& operator=(Sender&&) = delete;
    ~Sender();
    // False when the receiver is gone.
    bool send() const;

   private:
    std::shared_ptr<CloseChannel> channel_;
  };

  // Blocks until a message arrives or every sender is gone.
  void receive();
  // The receiver is gone (the closer thread ended); later sends fail.
  void drop_receiver();

 private:
  std::mutex m_;
  std::condition_variable cv_;
  size_t senders_ = 0;
  size_t messages_ = 0;
  bool receiver_gone_ = false;
};

// One turn of an agent as the agent itself reported it through its hooks: when it took a
// request and when it ended, what the request was and what it answered.
struct ReportedTurn {
  Clock::time_point began_at;                 // its start (a request taken) was reported then
  std::optional<Clock::time_point> ended_at;  // its end was reported then
  std::string request;                        // as reported; empty when the start held none
  std::optional<std::string> answer;          // the agent's last message of the turn, when its end report held it
  std::string id;                             // the turn's own id, when the agent gives one (Codex)
};

// How soon a pane drew something after the user's keys that edit its input: the time from the
// first such key to the next output, for the last few. A screen is taken to show a key only once
// it drew after it, and an agent that echoes slowly (a slow renderer, a busy machine) is waited
// for longer than one that echoes at once.
struct EchoTimes {
  static constexpr size_t kKept = 8;
  std::array<Clock::duration, kKept> delays{};
  size_t count = 0;                         // delays noted in all
  std::optional<Clock::time_point> key_at;  // the first key not followed by output yet
  void key(Clock::time_point at) {
    if (!key_at) key_at = at;
  }
  // Output after a key that stayed undrawn past `kNoEcho` is no echo of it (a key that changed
  // nothing draws nothing): not noted.
  static constexpr auto kNoEcho = std::chrono::seconds(5);
  void output(Clock::time_point at) {
    if (!key_at) return;
    const auto delay = at > *key_at ? at - *key_at : Clock::duration::zero();
    if (delay < kNoEcho) delays[count++ % kKept] = delay;
    key_at.reset();
  }
  // The slowest of the delays kept; zero before any.
  Clock::duration slowest() const {
    Clock::duration out = Clock::duration::zero();
    for (size_t i = 0; i < std::min(count, kKept); ++i) out = std::max(out, delays[i]);
    return out;
  }
};

struct AgentActivity {
  std::string status = "wait_input";  // "wait_input" or "working"; only the monitor writes it
  std::string output_tail;            // escape-free output, at most the last 200 characters
  Clock::time_point last_output_at;
  // Whether the agent can take a request: false from its start until it reported its session's
  // start or drew its prompt (see terminal/resume_profile's ready markers); a shell or a tool
  // whose readiness nothing shows is ready at once.
  bool ready = true;
  Clock::time_point started_at;
  // The agent's own session as it reports it: the first to report in the pane, or a later one
  // that says it is the pane's agent starting over. Reports of other sessions (an agent started
  // inside the pane) are not noted. Empty until a report names one.
  std::string own_session;
  // The busy period of an agent that does not report its turns (see reports_turns): opened by
  // submitted input, closed by its prompt.
  std::optional<Clock::time_point> busy_since;
  // The number (as OutputBuffer::appended counts) of the first output entry of the busy period:
  // what the session printed from there on answers the input that opened it.
  size_t busy_output_from = 0;
  // The turns the agent's own session reported, oldest first, at most kReportedTurns.
  std::deque<ReportedTurn> turns;
  // The agent's own latest report of a step of its work (a tool's use, a notification), and
  // the start of a step whose end it has not reported: it is at work while it draws nothing
  // (see last_step_sign).
  std::optional<Clock::time_point> last_step_at;
  std::optional<Clock::time_point> step_open_since;
  // When the user last stopped a turn the agent was at work on (or the agent drew that one was
  // stopped): see note_stopped_turn.
  std::optional<Clock::time_point> stopped_at;
  // A key the user pressed while the agent was at work that may have stopped its turn
  // (terminal/interruption): the agent's stop line after it (Claude Code's request put back
  // into its box), or the screen it was pressed over, tells whether it did. `output_from`: the number (as OutputBuffer::appended counts) of the
  // first output entry after it. `judged`: that screen was read and told no stop; only the
  // agent's stop line can say otherwise now.
  struct PendingStopKey {
    StopKey key = StopKey::Esc;
    Clock::time_point at;
    size_t output_from = 0;
    bool judged = false;
  };
  std::optional<PendingStopKey> stop_key;
  // When the agent drew its stop line with no stop key of the user before it: a row that begins
  // like it may also be a repaint of an older one, or a quote; its screen tells (a hand-over
  // waiting on the turn reads it).
  std::optional<Clock::time_point> stop_line_at;
  EchoTimes echo;
  static constexpr size_t kReportedTurns = 16;
};

// Whether the agent reports its turns: its own session reported the start of one. Its turns then
// decide whether it is at work and when it has answered, and its busy period says nothing.
inline bool reports_turns(const AgentActivity& a) { return !a.turns.empty(); }

// The session's flushed output, escape sequences kept, oldest first.
struct OutputBuffer {
  std::deque<std::string> entries;
  size_t bytes = 0;
  // Entries ever appended, dropped ones included: a reader that noted it earlier knows how
  // many of the current entries are new even after old ones were dropped.
  size_t appended = 0;

  static constexpr size_t kMaxEntries = 2000;
  // Also bounded in bytes, so a program that prints without pause cannot grow it without
  // limit.
  static constexpr size_t kMaxBytes = 8u << 20;

  // The terminal's size from the entry numbered `from` (counted as `appended` counts) on:
  // the entries are drawn for it, and read back on a screen of that size.
  struct Size {
    size_t from = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
  };
  // Oldest first; the first one holds for every entry before the next. Only the sizes that
  // kept entries were drawn for are kept.
  std::vector<Size> sizes;

  void append(std::string text);
  // The terminal took this size: output appended from now on is drawn for it.
  void resize(uint16_t cols, uint16_t rows);
};

// A terminal that runs on another machine and is reached over a connection, in place of a
// local pseudo-terminal.
class RemoteTerminal {
 public:
  virtual ~RemoteTerminal() = default;
  // Sends every byte as the terminal's input, not waiting past `deadline` after `start`.
  virtual Status write_all(std::string_view data, std::chrono::milliseconds deadline, Clock::time_point start) = 0;
  virtual Status resize(uint16_t rows, uint16_t cols) = 0;
  // Ends the connection; returns at once. Later calls do nothing.
  virtual void hang_up() = 0;
};

// The input side of the pseudo-terminal, or of a remote terminal.
class PaneWriter {
 public:
  // `on_interrupt` runs before a write that makes the terminal driver interrupt the program
  // and discard its pending output: the output this program keeps on its way to the page is
  // pending output too.
  explicit PaneWriter(std::shared_ptr<platform::PtyDevice> device, std::function<void()> on_interrupt = {})
      : device_(std::move(device)), on_interrupt_(std::move(on_interrupt)) {}
  static PaneWriter remote(std::shared_ptr<RemoteTerminal> terminal) {
    PaneWriter writer(nullptr);
    writer.remote_ = std::move(terminal);
    return writer;
  }
  // A program that never reads its input must not hold a caller forever. The time counts
  // from when the caller asked for the write, so that a write queued behind others to the
  // same pane (InputQueue) leaves its caller waiting no longer than this either.
  static constexpr std::chrono::milliseconds kDeadline{2000};
  // `written`, when given, is set to how many bytes went in, also when the write fails
  // part-way. A remote terminal's write goes as one message: none of it counts as written when
  // it fails, though a message that was slow to leave may still go later.
  Status write_all(std::string_view data, Clock::time_point asked_at = Clock::now(), size_t* written = nullptr) {
    if (remote_) {
      Status s = remote_->write_all(data, kDeadline, asked_at);
      if (written) *written = s ? data.size() : 0;
      return s;
    }
    if (on_interrupt_ && device_->input_discards_output(data)) on_interrupt_();
    return device_->write_all(data, kDeadline, asked_at, written);
  }
  // Writes to a terminal are not buffered here; there is nothing further to push.
  Status flush() { return Status::success(); }

 private:
  std::shared_ptr<platform::PtyDevice> device_;
  std::function<void()> on_interrupt_;
  std::shared_ptr<RemoteTerminal> remote_;
};

// What holds a session's terminal open: dropping it ends the session (the pseudo-terminal
// is hung up, the remote connection closed).
class SessionMaster {
 public:
  SessionMaster(platform::PtyMaster pty) : pty_(std::move(pty)) {}
  explicit SessionMaster(std::shared_ptr<RemoteTerminal> remote) : remote_(std::move(remote)) {}
  SessionMaster(SessionMaster&&) noexcept = default;
  SessionMaster& operator=(SessionMaster&&) noexcept = default;
  ~SessionMaster() {
    if (remote_) remote_->hang_up();
  }
  Status resize(uint16_t rows, uint16_t cols) { return remote_ ? remote_->resize(rows, cols) : pty_->resize(rows, cols); }

 private:
  std::optional<platform::PtyMaster> pty_;
  std::shared_ptr<RemoteTerminal> remote_;
};

using MasterSlot = std::optional<SessionMaster>;

struct TerminalSession {
  CloseChannel::Sender close_signal;
  std::optional<std::string> tool;
  std::shared_ptr<util::Guarded<PaneWriter>> pane_writer;
  std::shared_ptr<util::Guarded<MasterSlot>> master;
  std::shared_ptr<util::Guarded<AgentActivity>> activity;
  std::shared_ptr<util::Guarded<OutputBuffer>> output_buffer;
  // The secret with which this session's agent reports to the hook server; empty when it
  // reports nothing. Set before the record is shared and never changed.
  std::string hook_secret;
  // Every write to pane_writer that may wait runs here, in the order it was asked for.
  std::shared_ptr<InputQueue> input_queue = std::make_shared<InputQueue>();
  // What the user's keys left in the input line; changed on input_queue only, read anywhere.
  std::shared_ptr<util::Guarded<UserLine>> user_line = std::make_shared<util::Guarded<UserLine>>();
  // The program the session started in its terminal, whose process tree holds the agent whose
  // reports count for it (see hook_server/report_sender); none for a remote terminal. Set
  // before the record is shared and never changed.
  std::optional<platform::ProcessStamp> program;
};

using SessionMapHandle = std::shared_ptr<util::Guarded<base::SessionMap>>;

}  // namespace tasven::terminal
