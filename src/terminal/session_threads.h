#pragma once
// The threads of one terminal session besides its activity monitor: the output reader, the
// output emitter (events, activity, buffer, end of the session), the exit watcher and the
// closer.
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <re2/re2.h>

#include "base/shell_api.h"
#include "terminal/block_channel.h"
#include "terminal/osc7.h"
#include "terminal/session.h"
#include "util/gate.h"

namespace tasven::terminal {

void pty_reader_thread(std::shared_ptr<platform::PtyDevice> device, std::shared_ptr<BlockChannel> channel,
                       std::string id);

struct EmitterParts {
  std::shared_ptr<base::AppHandle> app;
  std::string id;
  SessionMapHandle session_map;
  std::shared_ptr<util::Guarded<AgentActivity>> activity;
  std::shared_ptr<util::Guarded<OutputBuffer>> output_buffer;
  std::shared_ptr<std::atomic<bool>> alive;
  std::shared_ptr<const RE2> token_capture;  // none when the tool has no pattern
  // The channel the blocks come from; its discards tell a flush waiting for the page that
  // its output was interrupted away meanwhile. None: nothing is ever discarded.
  std::shared_ptr<BlockChannel> channel = nullptr;
  // Opened once the last output has been emitted. None: nobody waits for it.
  std::shared_ptr<util::Gate> output_done = nullptr;
};

// Turns output into events and session state, coalescing it while the page is behind (one
// event per 8 ms at most under a steady stream, at most about 1 MiB per event), and ends the
// session when the output ends.
class OutputEmitter {
 public:
  explicit OutputEmitter(EmitterParts parts);

  // Takes the next block of raw output; flushes when due.
  void on_block(std::string_view block);
  // Waits for output on `channel` and takes it, flushing when due. Right after a flush the
  // output waits in the channel for the end of the interval unless it fills a flush, so a
  // steady stream wakes this once per flush rather than once per read. False at the end of
  // the output.
  bool receive(BlockChannel& channel);
  // When the pending output must go out at the latest; none while nothing is pending.
  std::optional<Clock::time_point> flush_deadline() const;
  void on_timeout();
  // An interrupt discarded the output still on its way: what is pending goes too.
  void on_discard();
  // The output has ended: flushes what is left and ends the session.
  void finish();

  static constexpr auto kInterval = std::chrono::milliseconds(8);
  static constexpr size_t kMaxPending = 1u << 20;

 private:
  // Sends the pending bytes, except (unless `final`) an unfinished UTF-8 character at
  // their end, which waits for the rest of its bytes.
  void flush(bool final);
  size_t flushable() const;
  void flush_if_due();

  EmitterParts p_;
  std::string pending_;
  Osc7Scanner folder_reports_;
  Clock::time_point last_flush_;
  bool token_captured_ = false;
  uint64_t discards_seen_ = 0;
};

void output_emitter_thread(std::shared_ptr<BlockChannel> channel, EmitterParts parts);

struct WatcherParts {
  std::shared_ptr<base::AppHandle> app;
  std::string id;
  pid_t child = -1;
  std::shared_ptr<util::Guarded<MasterSlot>> master;
  // The emitter's gate: the exit event waits for the last output, so the page draws every
  // byte the program wrote before its end line. None: the event goes out at once.
  std::shared_ptr<util::Gate> output_done = nullptr;
};
void exit_watcher_thread(WatcherParts parts);

void pty_closer_thread(std::shared_ptr<CloseChannel> close, std::shared_ptr<util::Guarded<MasterSlot>> master);

}  // namespace tasven::terminal
