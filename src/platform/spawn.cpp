#include "platform/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/os_error.h"
#include "platform/unique_fd.h"
#include "util/has_nul.h"

extern char** environ;

namespace tasven::platform {

namespace {

struct Pipe {
  UniqueFd r;
  UniqueFd w;
  bool open() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    r.reset(fds[0]);
    w.reset(fds[1]);
    return true;
  }
};

// What the child reports through the report pipe when it cannot exec.
struct ChildFailure {
  enum Step : int { Chdir, Exec } step;
  int err;
};

// Closes every descriptor from 3 on but the two kept (-1: none).
void close_all_but(int keep_a, int keep_b) {
  if (keep_a > keep_b) std::swap(keep_a, keep_b);
  unsigned from = 3;
  for (int keep : {keep_a, keep_b}) {
    if (keep < static_cast<int>(from)) continue;
    if (static_cast<unsigned>(keep) > from) close_range(from, static_cast<unsigned>(keep) - 1, 0);
    from = static_cast<unsigned>(keep) + 1;
  }
  close_range(from, ~0U, 0);
}

// Child side between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void child_exec(const SpawnOptions& o, pid_t parent, const char* path, char* const* argv,
                             char* const* envp, int in_fd, int out_fd, int err_fd, int report_fd,
                             const std::string& missing_text) {
  int program_fd = o.program_fd;
  // A program descriptor among the standard streams would be replaced by them below.
  if (program_fd >= 0 && program_fd <= 2) program_fd = fcntl(program_fd, F_DUPFD_CLOEXEC, 3);
  if (o.dies_with_parent) {
    // The signal is asked for after the fork: a parent that ended in between has already
    // handed this child to another process, and nothing would ever end it.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) _exit(127);
  }
  if (o.cpu_seconds) {
    const rlimit cpu{*o.cpu_seconds, *o.cpu_seconds + 1};
    ::setrlimit(RLIMIT_CPU, &cpu);
  }
  if (o.no_core_file) {
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
  }
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);

  setsid();
  if (o.terminal_fd >= 0) {
    ioctl(o.terminal_fd, TIOCSCTTY, 0);
    in_fd = out_fd = err_fd = o.terminal_fd;
  }
  // dup2 clears O_CLOEXEC on the copies; the originals close at exec.
  if (in_fd >= 0 && in_fd != 0) dup2(in_fd, 0);
  if (out_fd >= 0 && out_fd != 1) dup2(out_fd, 1);
  if (err_fd >= 0 && err_fd != 2) dup2(err_fd, 2);
  if (in_fd == 0) fcntl(0, F_SETFD, 0);
  if (out_fd == 1) fcntl(1, F_SETFD, 0);
  if (err_fd == 2) fcntl(2, F_SETFD, 0);

  ChildFailure failure{};
  if (!path && o.program_fd < 0) {
    // The program does not exist: say so where a shell would, and end as a shell would.
    ssize_t ignored = write(2, missing_text.data(), missing_text.size());
    (void)ignored;
    _exit(127);
  }
  if (o.cwd && chdir(o.cwd->c_str()) != 0) {
    failure = {ChildFailure::Chdir, errno};
  } else {
    // Everything but the standard streams, the error report pipe and the program goes; the
    // last two are close-on-exec, so a successful exec closes them and the parent reads EOF.
    close_all_but(report_fd, program_fd);
    if (o.program_fd >= 0)
      execveat(program_fd, "", argv, envp, AT_EMPTY_PATH);
    else
      execve(path, argv, envp);
    failure = {ChildFailure::Exec, errno};
  }
  ssize_t ignored = write(report_fd, &failure, sizeof failure);
  (void)ignored;
  _exit(127);
}

int open_null(int flags) { return ::open("/dev/null", flags | O_CLOEXEC); }

}  // namespace

std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name) {
  for (const auto& entry : env) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=') {
      return entry.substr(name.size() + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_in_path(std::string_view program, std::string_view path_value) {
  if (program.empty()) return std::nullopt;
  auto usable = [](const std::filesystem::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
  };
  if (program.find('/') != std::string_view::npos) {
    std::filesystem::path p(program);
    if (usable(p)) return p;
    return std::nullopt;
  }
  size_t start = 0;
  while (start <= path_value.size()) {
    size_t end = path_value.find(':', start);
    if (end == std::string_view::npos) end = path_value.size();
    std::string_view dir = path_value.substr(start, end - start);
    std::filesystem::path candidate = std::filesystem::path(dir.empty() ? "." : std::string(dir)) / program;
    if (usable(candidate)) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

Status check_no_nul(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::optional<std::filesystem::path>& cwd) {
  for (const auto& a : argv)
    if (util::has_nul(a)) return fail("spawn: an argument holds a NUL character");
  for (const auto& e : env)
    if (util::has_nul(e)) return fail("spawn: an environment variable holds a NUL character");
  if (cwd && util::has_nul(cwd->native()))
    return fail("spawn: the working folder holds a NUL character");
  return Status::success();
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

Expected<SpawnedProcess> spawn_process(const SpawnOptions& o) {
  if (o.argv.empty()) return fail("spawn: empty argument list");
  std::vector<std::string> env = o.env ? *o.env : current_environment();
  if (auto ok = check_no_nul(o.argv, env, o.cwd); !ok) return fail(ok.error());
  std::string path_value = env_value(env, "PATH").value_or("/usr/local/bin:/usr/bin:/bin");
  std::optional<std::filesystem::path> resolved;
  if (o.program_fd < 0) resolved = find_in_path(o.argv[0], path_value);
  if (!resolved && o.program_fd < 0 && !o.missing_program_in_child)
    return fail(o.argv[0] + ": " + os_error_text(ENOENT));
  const std::string missing_text = o.argv[0] + ": command not found\n";

  // Everything the child needs is prepared before the fork. The path is made absolute
  // because the child changes folder before exec: a program found relative to our folder
  // must not be looked up again relative to the child's.
  std::string path;
  if (resolved) {
    std::error_code abs_ec;
    std::filesystem::path absolute = std::filesystem::absolute(*resolved, abs_ec);
    path = abs_ec ? resolved->string() : absolute.string();
  }
  std::vector<char*> argv;
  for (const auto& a : o.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  Pipe in, out, err, report;
  int child_in = -1, child_out = -1, child_err = -1;
  // The pipes close themselves; the null devices opened for the child do not.
  auto cleanup = [&] {
    for (int fd : {child_in, child_out, child_err})
      if (fd >= 0 && fd != in.r.get() && fd != out.w.get() && fd != err.w.get()) ::close(fd);
  };
  auto setup = [&](Stdio mode, Pipe& p, bool child_reads, int& child_fd) -> bool {
    if (o.terminal_fd >= 0) return true;
    switch (mode) {
      case Stdio::Inherit:
        child_fd = -1;
        return true;
      case Stdio::Null:
        child_fd = open_null(child_reads ? O_RDONLY : O_WRONLY);
        return child_fd >= 0;
      case Stdio::Pipe:
        if (!p.open()) return false;
        child_fd = child_reads ? p.r.get() : p.w.get();
        return true;
    }
    return false;
  };
  if (!setup(o.in, in, true, child_in) || !setup(o.out, out, false, child_out) ||
      !setup(o.err, err, false, child_err) || !report.open()) {
    std::string text = "spawn: " + last_os_error();
    cleanup();
    return fail(text);
  }
  // With Stdio::Inherit the child keeps the parent's descriptor as it is.
  int use_in = o.in == Stdio::Inherit ? 0 : child_in;
  int use_out = o.out == Stdio::Inherit ? 1 : child_out;
  int use_err = o.err == Stdio::Inherit ? 2 : child_err;

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) {
    std::string text = "fork: " + last_os_error();
    cleanup();
    return fail(text);
  }
  if (pid == 0)
    child_exec(o, parent, resolved ? path.c_str() : nullptr, argv.data(), envp.data(), use_in, use_out, use_err,
               report.w.get(), missing_text);

  report.w.reset();
  ChildFailure failure{ChildFailure::Exec, 0};
  ssize_t n;
  do {
    n = ::read(report.r.get(), &failure, sizeof failure);
  } while (n < 0 && errno == EINTR);
  report.r.reset();

  SpawnedProcess proc;
  proc.pid = pid;
  if (o.in == Stdio::Pipe) { proc.in_fd = in.w.release(); in.r.reset(); }
  else if (child_in >= 0) ::close(child_in);
  if (o.out == Stdio::Pipe) { proc.out_fd = out.r.release(); out.w.reset(); }
  else if (child_out >= 0) ::close(child_out);
  if (o.err == Stdio::Pipe) { proc.err_fd = err.r.release(); err.w.reset(); }
  else if (child_err >= 0) ::close(child_err);

  if (n > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    for (int fd : {proc.in_fd, proc.out_fd, proc.err_fd})
      if (fd >= 0) ::close(fd);
    if (failure.step == ChildFailure::Chdir)
      return fail("working folder " + o.cwd->string() + ": " + os_error_text(failure.err));
    return fail(o.argv[0] + ": " + os_error_text(failure.err));
  }
  return proc;
}

Expected<int> wait_process(pid_t pid) {
  int status = 0;
  for (;;) {
    if (::waitpid(pid, &status, 0) >= 0) break;
    if (errno != EINTR) return fail("waitpid: " + last_os_error());
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

namespace {

// Writing to a pipe whose reader has gone raises SIGPIPE, which ends a program that has not
// ignored it. Held blocked for this thread while the writes run; one it raised is taken
// back before the mask is restored, so nobody else sees it.
class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_only_);
    sigaddset(&pipe_only_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipe_only_, &old_mask_);
  }
  ~SigpipeHeld() {
    const timespec now{0, 0};
    if (!was_pending_)
      while (sigtimedwait(&pipe_only_, nullptr, &now) == SIGPIPE) {
      }
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_only_{};
  sigset_t old_mask_{};
  bool was_pending_ = false;
};

// The children run_with_input waits for, as process descriptors: a signal through one reaches
// that child or nobody, even once it has been reaped and its number taken by another process.
std::mutex g_runs_lock;
std::set<int> g_runs;

// Called through syscall(): glibc 2.36's <sys/pidfd.h> declares its wrappers without C linkage
// for C++, so they do not link.
int pidfd_of(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
void kill_through(int pidfd) { ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0); }

// Counts a child as in flight while it lives. A child whose descriptor cannot be had (the
// kernel is too old, or the descriptors ran out) is not counted; it still dies with the
// program when it was started so.
class RunInFlight {
 public:
  explicit RunInFlight(pid_t pid) : fd_(pidfd_of(pid)) {
    if (fd_ < 0) return;  // the descriptor is close-on-exec
    std::lock_guard hold(g_runs_lock);
    g_runs.insert(fd_);
  }
  ~RunInFlight() {
    if (fd_ < 0) return;
    {
      std::lock_guard hold(g_runs_lock);
      g_runs.erase(fd_);
    }
    ::close(fd_);
  }
  RunInFlight(const RunInFlight&) = delete;
  RunInFlight& operator=(const RunInFlight&) = delete;

 private:
  int fd_;
};

// The child's wait status once it has ended, waiting at most until `deadline` (then the
// error is `past_deadline`).
Expected<int> wait_status_until(pid_t pid, std::chrono::steady_clock::time_point deadline,
                                const std::string& past_deadline) {
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return fail("waitpid: " + last_os_error());
    if (std::chrono::steady_clock::now() >= deadline) return fail(past_deadline);
    ::usleep(1000);
  }
}

}  // namespace

Expected<std::string> run_with_input(SpawnOptions options, std::string_view input, size_t max_output,
                                     std::chrono::milliseconds time_limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + time_limit;
  const std::string past_its_time = "still running after its time (" + std::to_string(time_limit.count()) + " ms)";
  options.in = Stdio::Pipe;
  options.out = Stdio::Pipe;
  options.err = Stdio::Null;
  options.terminal_fd = -1;
  auto child = spawn_process(options);
  if (!child) return fail(child.error());
  const pid_t pid = child->pid;
  const RunInFlight in_flight(pid);
  UniqueFd to_child(child->in_fd);
  UniqueFd from_child(child->out_fd);
  auto end_child = [pid](std::string why) -> Expected<std::string> {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return fail(std::move(why));
  };
  for (int fd : {to_child.get(), from_child.get()}) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (input.empty()) to_child.reset();

  std::string output;
  {
    SigpipeHeld held;
    char chunk[1 << 16];
    while (from_child) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return end_child(past_its_time);
      pollfd fds[2] = {{from_child.get(), POLLIN, 0}, {to_child.get(), POLLOUT, 0}};
      const nfds_t count = to_child ? 2 : 1;
      if (::poll(fds, count, static_cast<int>(std::min<long long>(left, 1000))) < 0) {
        if (errno == EINTR) continue;
        return end_child("poll: " + last_os_error());
      }
      if (count == 2 && fds[1].revents != 0) {
        const ssize_t n = ::write(to_child.get(), input.data(), input.size());
        if (n > 0) input.remove_prefix(static_cast<size_t>(n));
        // A child that closed its input early is judged by its answer and its status.
        if (input.empty() || (n < 0 && errno != EAGAIN && errno != EINTR)) to_child.reset();
      }
      if (fds[0].revents != 0) {
        const ssize_t n = ::read(from_child.get(), chunk, sizeof chunk);
        if (n > 0) {
          if (output.size() + static_cast<size_t>(n) > max_output) return end_child("wrote more than expected");
          output.append(chunk, static_cast<size_t>(n));
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          from_child.reset();
        }
      }
    }
    to_child.reset();
  }
  auto status = wait_status_until(pid, deadline, past_its_time);
  if (!status) return end_child(status.error());
  if (WIFSIGNALED(*status)) return fail("ended by signal " + std::to_string(WTERMSIG(*status)));
  if (WEXITSTATUS(*status) != 0) return fail("exited with status " + std::to_string(WEXITSTATUS(*status)));
  return output;
}

void end_runs_in_flight() {
  std::lock_guard hold(g_runs_lock);
  for (int fd : g_runs) kill_through(fd);
}

}  // namespace tasven::platform
