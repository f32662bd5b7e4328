// Starting children: argument vectors reach them unchanged, PATH comes from the child's own
// environment, and children start clean (own session, default signals, no inherited
// descriptors).
#include "platform/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <optional>
#include <sstream>
#include <thread>

#include "support/stderr_capture.h"
#include "support/temp_env.h"

namespace tasven::platform {
namespace {

using test::read_all;

namespace fs = std::filesystem;

// The child's whole standard output, and its exit status.
struct ChildRun {
  std::string out;
  // Stays -1 when the spawn or the wait fails; no exit code or 128 plus a signal equals it.
  int status = -1;
};


// Takes the options by value, so forcing the output to a pipe leaves the caller's copy alone. A
// failed spawn is recorded as a test failure and gives an empty result with status -1.
ChildRun run(SpawnOptions o) {
  o.out = Stdio::Pipe;
  auto p = spawn_process(o);
  if (!p) {
    ADD_FAILURE() << "spawn failed: " << p.error();
    return {};
  }
  ChildRun r;
  // Reading to the end comes before waiting: a child with more output than the pipe holds would
  // block on its write and not exit.
  r.out = read_all(p->out_fd);
  ::close(p->out_fd);
  auto status = wait_process(p->pid);
  EXPECT_TRUE(status) << status.error();
  if (status) r.status = *status;
  return r;
}

// A fixed environment makes the results independent of the one the tests run in; LC_ALL=C keeps
// the tools' output in a known form.
std::vector<std::string> c_env(std::vector<std::string> extra = {}) {
  std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LC_ALL=C"};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// The interpreter is given by its full path, so the script starts even when the child's PATH holds
// only a test folder.
void make_script(const fs::path& path, const std::string& body) {
  test::write_text(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), 0755);
}

// Restores a signal's disposition on destruction.
class ScopedSignal {
 public:
  // Keeps the previous disposition in old_, which the destructor puts back. Several of these in
  // one scope are undone in reverse order.
  ScopedSignal(int sig, void (*handler)(int)) : sig_(sig) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    ::sigaction(sig_, &sa, &old_);
  }
  ~ScopedSignal() { ::sigaction(sig_, &old_, nullptr); }

 private:
  int sig_;
  struct sigaction old_ {};
};

// The value of a "Name:\tvalue" line of /proc/<pid>/status output.
std::string status_field(const std::string& status, const std::string& name) {
  std::istringstream in(status);
  std::string line;
  // Matching the name with its colon at the start of the line keeps a longer name with the same
  // beginning from counting. For "SigIgn" the colon is at index 6, so the search for the value
  // starts at 7.
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return line.substr(line.find_first_not_of(" \t", name.size() + 1));
  return "<missing>";
}

TEST(Spawn, ArgumentsReachTheChildUnchangedWithoutAShell) {
  std::vector<std::string> args = {"two words", "it's", "\"quoted\"", "$HOME", "*", "a;b|c", "`x`", "", "back\\slash"};
  // The program printf gets the text %s\0 and reuses it for each further argument, ending each
  // with a NUL byte. An empty argument thus shows as a lone NUL and differs from one that was
  // dropped.
  std::vector<std::string> argv = {"printf", "%s\\0"};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildRun r = run({.argv = argv, .env = c_env()});
  std::string expected;
  for (const auto& a : args) expected += a + '\0';
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.status, 0);
}

TEST(Spawn, LooksTheProgramUpOnTheChildsPath) {
  test::TempSandbox sandbox;
  fs::path ours = sandbox.root() / "ours", parents = sandbox.root() / "parents";
  fs::create_directories(ours);
  fs::create_directories(parents);
  make_script(ours / "tasven-probe", "echo child-path");
  make_script(parents / "tasven-probe", "echo parent-path");
  // Both folders hold a tasven-probe with different output, so the text printed tells whose PATH
  // was searched.
  test::ScopedEnv parent_path("PATH", parents.string() + ":/usr/bin:/bin");

  EXPECT_EQ(run({.argv = {"tasven-probe"}, .env = std::vector<std::string>{"PATH=" + ours.string()}}).out,
            "child-path\n");
  // Without an environment of its own the child has ours, and so our PATH.
  EXPECT_EQ(run({.argv = {"tasven-probe"}}).out, "parent-path\n");
  // The parent's PATH is no fallback for a child whose PATH lacks the program.
  auto missing = spawn_process({.argv = {"tasven-probe"}, .env = c_env()});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "tasven-probe: No such file or directory (os error 2)");
}

TEST(Spawn, MissingProgramOrFolderFailsWithTheOsText) {
  test::TempSandbox sandbox;
  struct Case {
    const char* name;
    SpawnOptions options;
    std::string error;
  };
  fs::path gone = sandbox.root() / "gone";
  fs::path not_exec = sandbox.root() / "not-exec";
  test::write_text(not_exec, "#!/bin/sh\n");
  // A file without execute permission counts as not found, so it gives error 2 and not a
  // permission error. A missing working folder has its own prefix, which tells it from a missing
  // program.
  const Case cases[] = {
      {"unknown name", {.argv = {"tasven-no-such-program"}, .env = c_env()},
       "tasven-no-such-program: No such file or directory (os error 2)"},
      {"missing path", {.argv = {gone.string()}, .env = c_env()},
       gone.string() + ": No such file or directory (os error 2)"},
      {"not executable", {.argv = {not_exec.string()}, .env = c_env()},
       not_exec.string() + ": No such file or directory (os error 2)"},
      {"missing working folder", {.argv = {"true"}, .env = c_env(), .cwd = gone},
       "working folder " + gone.string() + ": No such file or directory (os error 2)"},
      {"empty argv", {.argv = {}}, "spawn: empty argument list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = spawn_process(c.options);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error(), c.error);
  }
}

TEST(Spawn, RunsInTheGivenFolder) {
  test::TempSandbox sandbox;
  fs::path dir = sandbox.root() / "with space";
  fs::create_directories(dir);
  ChildRun r = run({.argv = {"pwd", "-P"}, .env = c_env(), .cwd = dir});
  // pwd -P prints the path with links resolved, so the expected path is resolved too; the
  // temporary folder may itself lie behind a link.
  EXPECT_EQ(r.out, fs::canonical(dir).string() + "\n");
}

TEST(Spawn, ProgramFoundOnARelativePathIsTheOneThatRuns) {
  // The child changes folder before exec; a program found through a relative PATH entry
  // must still be the one that was found, not a namesake in the new folder.
  test::TempSandbox sandbox;
  fs::path bin = sandbox.root() / "bin", elsewhere = sandbox.root() / "elsewhere";
  fs::create_directories(bin);
  fs::create_directories(elsewhere / "bin");
  make_script(bin / "tasven-probe", "echo found");
  make_script(elsewhere / "bin" / "tasven-probe", "echo namesake");
  std::error_code ec;
  // The current folder is shared by the whole process, so it is restored right after the spawn,
  // before any assertion can leave the test.
  fs::path old_cwd = fs::current_path();
  fs::current_path(sandbox.root());
  // "bin" is looked up from the sandbox root and gives bin/tasven-probe. Used unchanged after the
  // move to "elsewhere", that same relative path would name the other script.
  auto p = spawn_process({.argv = {"tasven-probe"}, .env = std::vector<std::string>{"PATH=bin"}, .cwd = elsewhere,
                          .out = Stdio::Pipe});
  fs::current_path(old_cwd);
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(read_all(p->out_fd), "found\n");
  ::close(p->out_fd);
  EXPECT_EQ(*wait_process(p->pid), 0);
}

TEST(Spawn, WaitGivesTheExitCodeOr128PlusTheSignal) {
  struct Case {
    const char* script;
    int status;
  };
  // With SIGTERM as 15 and SIGKILL as 9, the signal cases give 143 and 137.
  for (const Case& c : {Case{"exit 0", 0}, Case{"exit 7", 7}, Case{"kill -TERM $$", 128 + SIGTERM},
                        Case{"kill -KILL $$", 128 + SIGKILL}}) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run({.argv = {"sh", "-c", c.script}, .env = c_env()}).status, c.status);
  }
}

TEST(Spawn, ChildHasOnlyTheStandardDescriptors) {
  // Descriptors the parent opened without close-on-exec (as a library might) must not
  // leak into the child.
  int leaked = ::open("/dev/null", O_RDONLY);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // F_DUPFD takes the lowest free number from 200 up and leaves close-on-exec off, so closing just
  // the first few descriptors would not be enough.
  int high = ::fcntl(leaked, F_DUPFD, 200);
  ASSERT_GE(leaked, 0);
  ASSERT_GE(high, 200);

  // ls shows each descriptor's target; its own handle on the listed folder is the only
  // extra one allowed.
  ChildRun r = run({.argv = {"ls", "-l", "/proc/self/fd/"}, .env = c_env()});
  for (int fd : {leaked, high, pipe_fds[0], pipe_fds[1]}) ::close(fd);

  std::istringstream in(r.out);
  std::string line;
  std::vector<std::string> extra;
  int standard = 0;
  while (std::getline(in, line)) {
    auto arrow = line.find(" -> ");
    // Lines without an arrow, such as the "total" line, describe no descriptor.
    if (arrow == std::string::npos) continue;
    std::string target = line.substr(arrow + 4);
    // The arrow position is that of the space before "->", so the descriptor lies between the
    // previous space and it. With that space at 48 and the arrow at 50, one character is taken
    // from 49.
    std::string fd = line.substr(line.rfind(' ', arrow - 1) + 1, arrow - line.rfind(' ', arrow - 1) - 1);
    if (fd == "0" || fd == "1" || fd == "2") {
      ++standard;
    } else if (!(target.rfind("/proc/", 0) == 0 && target.size() > 3 && target.substr(target.size() - 3) == "/fd")) {
      extra.push_back(fd + " -> " + target);
    }
  }
  EXPECT_EQ(standard, 3) << r.out;
  EXPECT_TRUE(extra.empty()) << "inherited descriptors: " << ::testing::PrintToString(extra) << "\n" << r.out;
}

TEST(Spawn, ChildLeadsItsOwnSession) {
  auto p = spawn_process({.argv = {"cat", "/proc/self/stat"}, .env = c_env(), .out = Stdio::Pipe});
  ASSERT_TRUE(p) << p.error();
  // The program name in parentheses may hold spaces, so the fields are read from after the last
  // ")": adding 2 skips it and the space behind it.
  std::string stat = read_all(p->out_fd);
  ::close(p->out_fd);
  EXPECT_EQ(*wait_process(p->pid), 0);
  // "pid (comm) state ppid pgrp session ..."
  std::istringstream in(stat.substr(stat.rfind(')') + 2));
  std::string state;
  long ppid = 0, pgrp = 0, session = 0;
  in >> state >> ppid >> pgrp >> session;
  // A process that starts a session leads both the session and its process group, so both ids
  // equal its own pid.
  EXPECT_EQ(session, p->pid) << stat;
  EXPECT_EQ(pgrp, p->pid) << stat;
  EXPECT_NE(session, ::getsid(0));
}

TEST(Spawn, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  // The program ignores SIGPIPE; a child must not inherit that (nor any other setting).
  ScopedSignal pipe_ignored(SIGPIPE, SIG_IGN);
  // An ignored signal stays ignored across exec, unlike one with a handler, and the blocked mask
  // is kept too. The child therefore starts clean only if both are reset before exec.
  ScopedSignal int_ignored(SIGINT, SIG_IGN);
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  ChildRun r = run({.argv = {"cat", "/proc/self/status"}, .env = c_env()});
  pthread_sigmask(SIG_SETMASK, &old, nullptr);

  // The field is a bit mask in hexadecimal with one bit for each signal, so all zeros means none
  // is ignored.
  EXPECT_EQ(status_field(r.out, "SigIgn"), "0000000000000000");
  EXPECT_EQ(status_field(r.out, "SigBlk"), "0000000000000000");
}

TEST(Spawn, PipesCarryStdinAndStderr) {
  auto p = spawn_process({.argv = {"sh", "-c", "cat; echo oops >&2"},
                          .env = c_env(),
                          .in = Stdio::Pipe,
                          .out = Stdio::Pipe,
                          .err = Stdio::Pipe});
  ASSERT_TRUE(p) << p.error();
  // Closing the input after the write is what lets cat see the end of it; while it stayed open,
  // the read of the output below would wait for good. The error text is short enough to sit in its
  // pipe until the output has been read.
  ASSERT_EQ(::write(p->in_fd, "hello", 5), 5);
  ::close(p->in_fd);
  EXPECT_EQ(read_all(p->out_fd), "hello");
  EXPECT_EQ(read_all(p->err_fd), "oops\n");
  ::close(p->out_fd);
  ::close(p->err_fd);
  EXPECT_EQ(*wait_process(p->pid), 0);
}

TEST(RunWithInput, CarriesMoreThanAPipeHoldsBothWays) {
  // Written and read at once: a child that answers as it reads fills its output pipe long
  // before its input is all written.
  std::string input(3u << 20, '\0');
  // 26 does not divide a power of two, so equal-sized blocks begin with different letters: the one
  // at 4096 starts with "o", as 4096 % 26 is 14. Swapped blocks would show.
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<char>('a' + i % 26);
  SpawnOptions o;
  o.argv = {"cat"};
  // The output limit equals the input size, so output that exactly reaches the limit must still be
  // accepted.
  auto out = run_with_input(o, input, input.size(), std::chrono::seconds(60));
  ASSERT_TRUE(out) << out.error();
  // Compared inside EXPECT_TRUE so that a failure prints two sizes and not two texts of 3 MiB.
  EXPECT_TRUE(*out == input) << out->size() << " bytes came back of " << input.size();
}

TEST(RunWithInput, AChildThatFailsOrOverrunsFailsTheRunAndIsGone) {
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    size_t max_output;
    std::chrono::milliseconds limit;
    std::string error;
  };
  // In the case with closed output the pipe ends at once while the child sleeps on, so the end of
  // output must not lift the time limit.
  const Case cases[] = {
      {"a status other than 0", {"sh", "-c", "exit 3"}, 100, std::chrono::seconds(30), "exited with status 3"},
      {"a crash", {"sh", "-c", "kill -SEGV $$"}, 100, std::chrono::seconds(30), "ended by signal 11"},
      {"past its time", {"sleep", "60"}, 100, std::chrono::milliseconds(200), "still running after its time"},
      {"silent past its time, output closed", {"sh", "-c", "exec >&-; sleep 60"}, 100,
       std::chrono::milliseconds(200), "still running after its time"},
      {"more output than allowed", {"head", "-c", "100000", "/dev/zero"}, 1000, std::chrono::seconds(30),
       "wrote more than expected"},
      {"no such program", {"/nonexistent/reader"}, 100, std::chrono::seconds(30), "/nonexistent/reader"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpawnOptions o;
    o.argv = c.argv;
    const auto started = std::chrono::steady_clock::now();
    auto out = run_with_input(o, "input", c.max_output, c.limit);
    ASSERT_FALSE(out);
    EXPECT_NE(out.error().find(c.error), std::string::npos) << out.error();
    // 20 seconds is below the 30 second limits and the 60 second sleeps, so a run that merely
    // waited for either would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // Reaped: no child of this test is left, running or not.
    errno = 0;
    // With WNOHANG, waitpid gives 0 while a child still runs and a pid for one that ended
    // unreaped. Only -1 with ECHILD means that none is left.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

TEST(RunWithInput, AChildThatReadsNothingDoesNotEndTheCaller) {
  // With SIGPIPE at its default, a write to a pipe nobody reads ends the writer.
  ScopedSignal default_pipe(SIGPIPE, SIG_DFL);
  SpawnOptions o;
  o.argv = {"true"};
  // 4 MiB is more than the pipe takes, so writing is still going on when the child has gone. Input
  // left unread is no error as long as the child exits with 0.
  auto out = run_with_input(o, std::string(4u << 20, 'x'), 100, std::chrono::seconds(30));
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "");
  // A SIGPIPE held back during the write must not stay pending either, or it would end the program
  // once unblocked.
  sigset_t pending;
  ::sigpending(&pending);
  EXPECT_FALSE(::sigismember(&pending, SIGPIPE));
}

TEST(RunWithInput, RunsInFlightAreEndedAtOnce) {
  // At the program's end, screen readers that output kept busy ran on: nothing ended them.
  test::TempSandbox sandbox;
  const fs::path started = sandbox.root() / "started";
  // Filled by the run's thread and read only after the join, so it needs no lock.
  std::optional<Expected<std::string>> out;
  std::thread run([&] {
    SpawnOptions o;
    // The file shows that the child is running; exec then lets sleep take over the shell's
    // process, so no separate shell is left between the run and the sleeper.
    o.argv = {"sh", "-c", "touch '" + started.string() + "'; exec sleep 60"};
    out = run_with_input(o, "", 100, std::chrono::seconds(60));
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(started) && std::chrono::steady_clock::now() < deadline) ::usleep(5000);
  ASSERT_TRUE(fs::exists(started));
  const auto ended_at = std::chrono::steady_clock::now();
  // The child can run before the thread that started it has counted it in flight (a moment on
  // an idle machine, longer on a loaded one): asked again until the run has ended.
  std::atomic<bool> joined = false;
  std::thread ender([&] {
    while (!joined && std::chrono::steady_clock::now() - ended_at < std::chrono::seconds(20)) {
      end_runs_in_flight();
      ::usleep(50000);
    }
  });
  run.join();
  // Both steps come before the later run: once the second thread has been joined, nothing can call
  // end_runs_in_flight() and end that run as well.
  joined = true;
  ender.join();
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(*out);
  // Signal 9 is SIGKILL, which the child cannot catch or ignore.
  EXPECT_NE(out->error().find("ended by signal 9"), std::string::npos) << out->error();
  EXPECT_LT(std::chrono::steady_clock::now() - ended_at, std::chrono::seconds(20));
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // A run that starts afterwards is not affected.
  SpawnOptions later;
  later.argv = {"echo", "later"};
  auto again = run_with_input(later, "", 100, std::chrono::seconds(30));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, "later\n");
}

TEST(Spawn, AChildGetsTheLimitsItIsStartedWith) {
  SpawnOptions o;
  // The shell's own ulimit reports the limits in force inside the child: 3 seconds of processor
  // time and a core file size of 0.
  o.argv = {"sh", "-c", "ulimit -t; ulimit -c"};
  o.env = c_env();
  o.cpu_seconds = 3;
  o.no_core_file = true;
  EXPECT_EQ(run(o).out, "3\n0\n");
}

TEST(RunWithInput, AChildThatSpinsPastItsProcessorTimeIsEnded) {
  SpawnOptions o;
  // The loop uses shell builtins only, so the processor time is charged to the child itself and
  // not to processes it starts.
  o.argv = {"sh", "-c", "while :; do :; done"};
  o.env = c_env();
  o.cpu_seconds = 1;
  auto out = run_with_input(o, "", 100, std::chrono::seconds(60));
  ASSERT_FALSE(out);
  // The exact text matters: SIGXCPU comes from reaching the processor limit, whereas the 60 second
  // time limit would give a different error.
  EXPECT_EQ(out.error(), "ended by signal " + std::to_string(SIGXCPU));
}

TEST(Spawn, AChildThatDiesWithItsParentEndsWhenTheParentIsKilled) {
  // A screen reader whose program was killed ran on with parent 1, at a whole core, for good.
  // This process takes the orphan in, so that it sees how it ended.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  // As a destructor it takes the setting back on every way out of the test, failed assertions
  // included.
  struct NoLongerSubreaper {
    ~NoLongerSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  } restore;
  test::TempSandbox sandbox;
  const fs::path pid_file = sandbox.root() / "pid";
  // The pid is written under another name and then renamed, so the file is complete as soon as it
  // exists. exec keeps the process id, so the number written is also that of the sleep.
  const std::string write_pid = "echo $$ > '" + pid_file.string() + ".new' && mv '" + pid_file.string() + ".new' '" +
                                pid_file.string() + "'; exec sleep 60";
  // The fork plays the program that gets killed. It leaves only through _exit, which runs no
  // destructors, so it cannot remove the sandbox that the test still uses.
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    auto child = spawn_process({.argv = {"sh", "-c", write_pid}, .env = c_env(), .dies_with_parent = true});
    if (!child) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(pid_file) && std::chrono::steady_clock::now() < deadline) ::usleep(5000);
  ASSERT_TRUE(fs::exists(pid_file));
  // An unreadable file gives 0, which the next check rejects; as a pid for kill, 0 would address
  // the test's whole process group.
  const pid_t child = std::stoi(test::read_text(pid_file).value_or("0"));
  ASSERT_GT(child, 0);
  ::kill(parent, SIGKILL);
  // Once the parent has ended, the orphan is a child of this process, so waiting for the parent
  // first is what lets the waitpid below find it.
  ASSERT_EQ(::waitpid(parent, nullptr, 0), parent);
  int status = 0;
  pid_t reaped = 0;
  while (reaped == 0 && std::chrono::steady_clock::now() < deadline + std::chrono::seconds(20)) {
    // Gives 0 while the child still runs, so the loop can give up at its deadline, where a
    // blocking wait would last as long as the sleep.
    reaped = ::waitpid(child, &status, WNOHANG);
    if (reaped == 0) ::usleep(5000);
  }
  // Ends a child that outlived its parent before the assertion leaves the test.
  if (reaped != child) ::kill(child, SIGKILL);
  ASSERT_EQ(reaped, child) << "the child of a killed parent still runs";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
}

TEST(FindInPath, Cases) {
  // Folder "a" comes first in the path and holds an unfit entry for "plain" and "tool-dir", with a
  // usable script of the same name in "b". The search must go on past the unfit one and not stop
  // at the first match by name.
  test::TempSandbox sandbox;
  fs::path a = sandbox.root() / "a", b = sandbox.root() / "b";
  fs::create_directories(a / "tool-dir");  // a folder named like a program
  fs::create_directories(a / "tool-dir-b");
  fs::create_directories(b);
  test::write_text(a / "plain", "");  // not executable
  make_script(b / "plain", "");
  make_script(b / "tool-dir", "");
  make_script(a / "first", "");
  make_script(b / "first", "");
  std::string path = a.string() + ":" + b.string();

  struct Case {
    const char* name;
    std::string program;
    std::string path_value;
    std::optional<fs::path> expected;
  };
  // A name with a slash skips the path: the absolute one is found with an empty path value, while
  // "b/first" is not, though "b" is a searched folder's name. The "::" case relies on the tests'
  // current folder having no program called "first".
  const Case cases[] = {
      {"first folder wins", "first", path, a / "first"},
      {"non-executable file skipped", "plain", path, b / "plain"},
      {"folder skipped", "tool-dir", path, b / "tool-dir"},
      {"only folders", "tool-dir-b", path, std::nullopt},
      {"not found", "nothing", path, std::nullopt},
      {"empty path value", "first", "", std::nullopt},
      {"empty name", "", path, std::nullopt},
      {"name with slash taken as is", (b / "first").string(), "", b / "first"},
      {"name with slash not looked up", "b/first", path, std::nullopt},
      {"empty entries are the current folder", "first", "::" + b.string() + ":", b / "first"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_in_path(c.program, c.path_value), c.expected);
  }
}

TEST(EnvValue, FindsExactNames) {
  // PATHX stands before PATH, so a lookup that compared only the beginning of the name would give
  // "1". An entry with nothing after its "=" has an empty value, while one without "=" counts as
  // not set.
  std::vector<std::string> env = {"PATHX=1", "PATH=/a:/b", "EMPTY=", "NOEQUALS"};
  EXPECT_EQ(env_value(env, "PATH"), "/a:/b");
  EXPECT_EQ(env_value(env, "EMPTY"), "");
  EXPECT_EQ(env_value(env, "PAT"), std::nullopt);
  EXPECT_EQ(env_value(env, "NOEQUALS"), std::nullopt);
}

}  // namespace
}  // namespace tasven::platform
