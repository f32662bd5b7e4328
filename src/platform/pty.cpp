#include "platform/pty.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os_error.h"
#include "platform/process.h"
#include "platform/unique_fd.h"

namespace tasven::platform {

namespace {

using Clock = std::chrono::steady_clock;

void signal_members(pid_t sid, int sig) {
  for (pid_t pid : session_members(sid)) ::kill(pid, sig);
}

// Every device that exists, so that the exit can end their sessions. A device registers in
// its constructor and leaves in its destructor. Both are never destroyed: a hang-up thread
// may drop the last handle of a device after the exit handlers have run.
std::mutex& devices_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<PtyDevice*>& live_devices() {
  static auto* devices = new std::vector<PtyDevice*>;
  return *devices;
}

// Whole hang-up sequence; runs on its own thread so that the caller (often a thread that
// holds the session's master lock) never waits for it.
void finish_hang_up(std::shared_ptr<PtyDevice> device) {
  const pid_t sid = device->child();
  auto deadline = Clock::now() + PtyDevice::kGrace;
  while (Clock::now() < deadline && !session_members(sid).empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  signal_members(sid, SIGKILL);
  std::this_thread::sleep_for(PtyDevice::kReaderGrace);
}

// Starts the child as the leader of a new session whose controlling terminal is the slave.
// posix_spawn starts it without copying this process's memory (a fork of a large process
// is slow and makes every running thread take copy-on-write faults). Opening the slave by
// name after setsid, without O_NOCTTY, makes it the controlling terminal.
Expected<pid_t> start_on_terminal(const SpawnOptions& o, const char* slave_name, int slave_fd) {
  if (o.argv.empty()) return fail("spawn: empty argument list");
  std::vector<std::string> env = o.env ? *o.env : current_environment();
  auto resolved = find_in_path(o.argv[0], env_value(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin"));
  if (!resolved) {
    // Rare: a child that only says so, started the slow way.
    SpawnOptions missing = o;
    missing.terminal_fd = slave_fd;
    auto spawned = spawn_process(missing);
    if (!spawned) return fail(spawned.error());
    return spawned->pid;
  }
  if (auto ok = check_no_nul(o.argv, env, o.cwd); !ok) return fail(ok.error());
  std::error_code ec;
  std::string path = std::filesystem::absolute(*resolved, ec).string();
  if (ec) path = resolved->string();
  std::vector<char*> argv, envp;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_init(&actions);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  if (o.cwd) posix_spawn_file_actions_addchdir_np(&actions, o.cwd->c_str());
  posix_spawn_file_actions_addopen(&actions, 0, slave_name, O_RDWR, 0);
  posix_spawn_file_actions_adddup2(&actions, 0, 1);
  posix_spawn_file_actions_adddup2(&actions, 0, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  pid_t pid = -1;
  int err = ::posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (err != 0) {
    if (o.cwd && err == ENOENT && !std::filesystem::is_directory(*o.cwd, ec))
      return fail("working folder " + o.cwd->string() + ": " + os_error_text(err));
    return fail(o.argv[0] + ": " + os_error_text(err));
  }
  return pid;
}

}  // namespace

namespace {

std::vector<pid_t> scan_session(pid_t sid, bool with_zombies) {
  std::vector<pid_t> found;
  if (sid <= 0) return found;
  DIR* proc = ::opendir("/proc");
  if (!proc) return found;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    auto stat = read_process_stat(pid);
    if (stat && stat->session == sid && (with_zombies || stat->state != 'Z')) found.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return found;
}

}  // namespace

std::vector<pid_t> session_members(pid_t sid) { return scan_session(sid, true); }

void end_all_sessions() {
  std::vector<pid_t> sessions;
  std::vector<std::shared_ptr<PtyDevice>> devices;
  {
    std::lock_guard<std::mutex> hold(devices_lock());
    for (PtyDevice* d : live_devices()) {
      sessions.push_back(d->child());
      if (auto kept = d->weak_from_this().lock()) {
        devices.push_back(std::move(kept));
      } else {
        // Not yet owned (spawned this instant) or being destroyed (hung up and done): its
        // session gets the signals directly.
        signal_members(d->child(), SIGHUP);
        signal_members(d->child(), SIGCONT);
      }
    }
  }
  for (const auto& d : devices) d->hang_up();
  // A leader not yet reaped stays a zombie, which no signal ends: only the living count.
  auto anything_left = [&] {
    for (pid_t sid : sessions)
      if (!scan_session(sid, false).empty()) return true;
    return false;
  };
  const auto deadline = Clock::now() + PtyDevice::kGrace;
  while (Clock::now() < deadline && anything_left()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  for (pid_t sid : sessions) signal_members(sid, SIGKILL);
}

PtyDevice::PtyDevice(int master_fd, int wake_fd, pid_t child) : fd_(master_fd), wake_fd_(wake_fd), child_(child) {
  std::lock_guard<std::mutex> hold(devices_lock());
  live_devices().push_back(this);
}

PtyDevice::~PtyDevice() {
  {
    std::lock_guard<std::mutex> hold(devices_lock());
    auto& devices = live_devices();
    devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
  }
  ::close(fd_);
  ::close(wake_fd_);
}

Expected<size_t> PtyDevice::read(char* buffer, size_t capacity) {
  bool woken = false;
  for (;;) {
    // Read first: under a stream there is nearly always something, and the poll is only
    // needed to wait.
    ssize_t n = ::read(fd_, buffer, capacity);
    if (n > 0) return static_cast<size_t>(n);
    // EIO: the slave side is closed everywhere and everything it wrote has been read.
    if (n == 0 || errno == EIO) return size_t{0};
    if (errno != EAGAIN && errno != EINTR) return fail(last_os_error());
    // A hang-up drains what is there and then ends the output.
    if (woken) return size_t{0};
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    woken = fds[1].revents != 0;
    // A hang-up reported before the kernel has the end ready: do not spin.
    if (!woken && !(fds[0].revents & POLLIN) && (fds[0].revents & (POLLHUP | POLLERR)))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Status PtyDevice::write_all(std::string_view data, std::chrono::milliseconds deadline,
                            std::chrono::steady_clock::time_point start, size_t* written) {
  const auto end = start + deadline;
  size_t done = 0;
  struct Count {
    const size_t& done;
    size_t* out;
    ~Count() {
      if (out) *out = done;
    }
  } count{done, written};
  while (done < data.size()) {
    ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return fail(last_os_error());
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) {
      return fail("timed out after " + std::to_string(deadline.count()) +
                  " ms: the program in the terminal is not reading its input (" + std::to_string(done) + " of " +
                  std::to_string(data.size()) + " bytes written)");
    }
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return fail(last_os_error());
  }
  return Status::success();
}

Status PtyDevice::resize(uint16_t rows, uint16_t cols) {
  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(fd_, TIOCSWINSZ, &ws) != 0) return fail(last_os_error());
  return Status::success();
}

bool PtyDevice::input_discards_output(std::string_view data) const {
  termios t{};
  // On the master side the terminal modes read are the slave's, the ones its program set.
  if (::tcgetattr(fd_, &t) != 0) return false;
  if (!(t.c_lflag & ISIG) || (t.c_lflag & NOFLSH)) return false;
  const cc_t intr = t.c_cc[VINTR];
  if (intr == _POSIX_VDISABLE) return false;
  return data.find(static_cast<char>(intr)) != std::string_view::npos;
}

void PtyDevice::wake_reader() {
  uint64_t one = 1;
  ssize_t ignored = ::write(wake_fd_, &one, sizeof one);
  (void)ignored;
}

void PtyDevice::hang_up() {
  if (hung_up_.exchange(true)) return;
  signal_members(child_, SIGHUP);
  signal_members(child_, SIGCONT);  // a stopped process must wake to see its SIGHUP
  // The helper keeps the device open until it has woken the reader.
  std::shared_ptr<PtyDevice> self = weak_from_this().lock();
  try {
    if (self) {
      std::thread([self] {
        finish_hang_up(self);
        self->wake_reader();
      }).detach();
      return;
    }
  } catch (const std::exception&) {
    // No thread for the grace period: end the session at once instead.
  }
  signal_members(child_, SIGKILL);
  wake_reader();
}

Expected<PtyChild> spawn_in_pty(SpawnOptions options, uint16_t cols, uint16_t rows) {
  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (master.get() < 0) return fail("cannot open a pseudo-terminal: " + last_os_error());
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0)
    return fail("cannot unlock the pseudo-terminal: " + last_os_error());
  char name[128];
  if (::ptsname_r(master.get(), name, sizeof name) != 0)
    return fail("cannot name the pseudo-terminal: " + last_os_error());

  winsize ws{};
  ws.ws_row = rows;
  ws.ws_col = cols;
  if (::ioctl(master.get(), TIOCSWINSZ, &ws) != 0) return fail("cannot size the pseudo-terminal: " + last_os_error());

  UniqueFd slave(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (slave.get() < 0) return fail("cannot open the pseudo-terminal's slave side: " + last_os_error());
  // Line editing in the child's terminal treats input as UTF-8 (erase removes a whole
  // character).
  termios t{};
  if (::tcgetattr(slave.get(), &t) == 0) {
    t.c_iflag |= IUTF8;
    ::tcsetattr(slave.get(), TCSANOW, &t);
  }

  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (wake.get() < 0) return fail("cannot create an event descriptor: " + last_os_error());

  auto pid = start_on_terminal(options, name, slave.get());
  if (!pid) return fail(pid.error());

  int flags = ::fcntl(master.get(), F_GETFL);
  ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK);

  PtyChild child;
  child.pid = *pid;
  child.device = std::make_shared<PtyDevice>(master.release(), wake.release(), *pid);
  return child;  // the slave closes here
}

}  // namespace tasven::platform
