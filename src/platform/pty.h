#pragma once
// Pseudo-terminals: a child program runs on the slave side as the leader of its own
// session; the program keeps the master side, reads the child's output from it, writes its
// input to it and resizes it.
//
// Ending a session: on Linux, closing the master does not end a child while another thread
// still reads from it, and a grandchild that ignores SIGHUP would keep the terminal open.
// So a hang-up here sends SIGHUP (and SIGCONT) to every process of the child's session,
// SIGKILLs what is left after a grace period, and finally wakes a reader that is still
// waiting, so nothing outlives a closed session and no reader blocks forever.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/spawn.h"
#include "util/expected.h"

namespace tasven::platform {

class PtyDevice : public std::enable_shared_from_this<PtyDevice> {
 public:
  PtyDevice(int master_fd, int wake_fd, pid_t child);
  ~PtyDevice();
  PtyDevice(const PtyDevice&) = delete;
  PtyDevice& operator=(const PtyDevice&) = delete;

  pid_t child() const { return child_; }

  // Reads the child's output. Gives the number of bytes read; 0 at the end of the output
  // (every slave descriptor closed, or the device hung up and drained). Blocks until one of
  // those.
  Expected<size_t> read(char* buffer, size_t capacity);

  // Writes every byte, waiting while the terminal's input queue is full, but not past
  // `deadline` after `start`. `written`, when given, is set to how many bytes went in, also
  // when the write fails part-way.
  Status write_all(std::string_view data, std::chrono::milliseconds deadline,
                   std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now(),
                   size_t* written = nullptr);

  Status resize(uint16_t rows, uint16_t cols);

  // Whether writing `data` makes the terminal driver interrupt the program and discard the
  // output it still holds: the data contains the interrupt character while signals are on
  // and output flushing is not switched off (a shell's command line, not an editor in raw
  // mode).
  bool input_discards_output(std::string_view data) const;

  // Ends the session as described above; the first call counts, later ones do nothing.
  // Returns at once: the grace period runs on a helper thread.
  void hang_up();

  // How long a hung-up session may take to end on SIGHUP before it is killed, and how long
  // a reader may then take to see the end by itself before it is woken.
  static constexpr std::chrono::milliseconds kGrace{500};
  static constexpr std::chrono::milliseconds kReaderGrace{300};

 private:
  void wake_reader();

  const int fd_;
  const int wake_fd_;
  const pid_t child_;
  std::atomic<bool> hung_up_{false};
};

// The master side as the session keeps it: dropping it hangs the session up.
class PtyMaster {
 public:
  explicit PtyMaster(std::shared_ptr<PtyDevice> device) : device_(std::move(device)) {}
  PtyMaster(PtyMaster&&) noexcept = default;
  PtyMaster& operator=(PtyMaster&&) noexcept = default;
  ~PtyMaster() {
    if (device_) device_->hang_up();
  }
  Status resize(uint16_t rows, uint16_t cols) { return device_->resize(rows, cols); }
  const std::shared_ptr<PtyDevice>& device() const { return device_; }

 private:
  std::shared_ptr<PtyDevice> device_;
};

struct PtyChild {
  pid_t pid = -1;
  std::shared_ptr<PtyDevice> device;
};

// Opens a pseudo-terminal of the given size and starts `options.argv` in it as the leader
// of a new session with the slave as its controlling terminal (options.terminal_fd and
// the standard stream settings are ignored). The slave is closed in this process before
// the call returns.
Expected<PtyChild> spawn_in_pty(SpawnOptions options, uint16_t cols, uint16_t rows);

// The processes whose session id is `sid`, found through /proc.
std::vector<pid_t> session_members(pid_t sid);

// For the program's exit: hangs up every pseudo-terminal session of this process that still
// has a device (a session in the middle of its own hang-up too) and waits for the result:
// SIGHUP and SIGCONT now, SIGKILL to what is left of each session after the grace period.
// A hang-up's helper thread would not outlive the process to send that SIGKILL, and a
// program that ignores SIGHUP (nohup, `trap '' HUP`) would outlive it.
void end_all_sessions();

}  // namespace tasven::platform
