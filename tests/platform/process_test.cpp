#include "platform/process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/spawn.h"
#include "support/temp_env.h"
#include "support/waiting_child.h"

namespace tasven::platform {
namespace {

TEST(ProcessAlive, Cases) {
  // A child that has ended and been reaped has no process any more.
  auto child = spawn_process({.argv = {"/bin/true"}});
  ASSERT_TRUE(child) << child.error();
  ASSERT_EQ(*wait_process(child->pid), 0);

  struct Case {
    const char* name;
    int64_t pid;
    bool alive;
  };
  const Case cases[] = {
      {"zero addresses our process group", 0, false},
      {"minus one addresses every process", -1, false},
      {"negative addresses a group", -static_cast<int64_t>(getpid()), false},
      {"beyond pid_t would wrap", static_cast<int64_t>(INT_MAX) + 1, false},
      {"wraps to our own pid", (int64_t{1} << 32) + getpid(), false},
      {"ourselves", getpid(), true},
      {"init, not ours", 1, true},
      {"reaped child", child->pid, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(process_alive(c.pid), c.alive);
  }
}

// Waits until the child `pid` has ended, and leaves it unreaped.
bool wait_until_zombie(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0;
}

TEST(ProcessRunsThisProgram, OnlyOurUsersProcessesOfThisExecutable) {
  // Fault: a manifest's pid counted as our running program when the number had gone to
  // another user's unrelated process.
  auto sleeper = spawn_process({.argv = {"/bin/sleep", "30"}});
  ASSERT_TRUE(sleeper) << sleeper.error();
  auto ended = spawn_process({.argv = {"/bin/true"}});
  ASSERT_TRUE(ended) << ended.error();
  ASSERT_EQ(*wait_process(ended->pid), 0);
  test::WaitingChild twin;
  ASSERT_GT(twin.pid, 0);
  std::optional<test::WaitingChild> nobody;
  if (::geteuid() == 0) {
    nobody.emplace([] { return ::setgid(65534) == 0 && ::setuid(65534) == 0; });
    ASSERT_GT(nobody->pid, 0);
  }

  struct Case {
    const char* name;
    int64_t pid;
    bool runs_this;
  };
  std::vector<Case> cases = {
      {"ourselves", getpid(), true},
      {"a child of ours running this program", twin.pid, true},
      {"a child of ours running another program", sleeper->pid, false},
      {"init, another program", 1, false},
      {"a reaped child", ended->pid, false},
      {"zero", 0, false},
      {"beyond pid_t", static_cast<int64_t>(INT_MAX) + 1, false},
  };
  // Same executable, another user: what a recycled pid may well be on a shared machine.
  if (nobody) cases.push_back({"this program run by another user", nobody->pid, false});
  else std::printf("skipped the other user's case: only root can start a process as another user\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(process_runs_this_program(c.pid), c.runs_this);
  }
  ::kill(sleeper->pid, SIGKILL);
  wait_process(sleeper->pid);
}

// Fault: a process id counted as the running instance that had recorded it, after that
// instance had ended and the id had gone to another process.
TEST(ProcessStamp, TellsTheProcessFromALaterOneWithItsId) {
  const ProcessStamp own = own_process_stamp();
  EXPECT_EQ(own.pid, getpid());
  EXPECT_GT(own.start_ticks, 0u);
  EXPECT_FALSE(own.boot_id.empty());
  EXPECT_EQ(process_stamp(getpid()), own);

  auto zombie = spawn_process({.argv = {"/bin/true"}});
  ASSERT_TRUE(zombie) << zombie.error();
  std::optional<ProcessStamp> twin_stamp;
  ProcessStamp ended_stamp;
  {
    test::WaitingChild twin;
    ASSERT_GT(twin.pid, 0);
    twin_stamp = process_stamp(twin.pid);
    ASSERT_TRUE(twin_stamp);
    EXPECT_TRUE(stamped_process_runs(*twin_stamp));
    EXPECT_NE(twin_stamp->start_ticks, 0u);
    ended_stamp = *twin_stamp;
  }  // ended and reaped
  // Ended, not yet reaped: it has only its exit status left.
  ASSERT_TRUE(wait_until_zombie(zombie->pid));
  EXPECT_FALSE(process_stamp(zombie->pid));
  wait_process(zombie->pid);

  struct Case {
    const char* name;
    ProcessStamp stamp;
    bool runs;
  } cases[] = {
      {"this process", own, true},
      {"its id, another start", {own.pid, own.start_ticks + 1, own.boot_id}, false},
      {"its id and start, another boot", {own.pid, own.start_ticks, "another boot"}, false},
      {"an ended child", ended_stamp, false},
      // A record without its start or boot: any process with the id counts.
      {"no start, a running id", {own.pid, 0, own.boot_id}, true},
      {"no boot, a running id", {own.pid, own.start_ticks + 1, ""}, true},
      {"no start, an ended id", {ended_stamp.pid, 0, ""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(stamped_process_runs(c.stamp), c.runs);
  }
}

TEST(AnotherProcessRunsThisProgram, SeesAChildOfOursRunningIt) {
  test::WaitingChild twin;
  ASSERT_GT(twin.pid, 0);
  EXPECT_TRUE(another_process_runs_this_program());
}

TEST(ProcessesRunSameProgram, AnInstanceWhoseFileWasReplacedStillCounts) {
  // Fault: a running instance counted as another program once its executable had been rebuilt under it (the
  // kernel then names the old file " (deleted)" and it is a different file from the new one).
  namespace fs = std::filesystem;
  test::TempDir dir;
  const fs::path prog = dir.path() / "prog";
  const fs::path other = dir.path() / "other";
  fs::copy_file("/bin/sleep", prog);
  fs::copy_file("/bin/sleep", other);
  auto old_build = spawn_process({.argv = {prog.string(), "30"}});
  ASSERT_TRUE(old_build) << old_build.error();
  // A rebuild writes a new file and renames it over the old one.
  fs::copy_file("/bin/sleep", dir.path() / "prog.new");
  fs::rename(dir.path() / "prog.new", prog);
  auto new_build = spawn_process({.argv = {prog.string(), "30"}});
  ASSERT_TRUE(new_build) << new_build.error();
  auto elsewhere = spawn_process({.argv = {other.string(), "30"}});
  ASSERT_TRUE(elsewhere) << elsewhere.error();

  struct Case {
    const char* name;
    int64_t a, b;
    bool same;
  };
  const Case cases[] = {
      {"the replaced file and its successor", old_build->pid, new_build->pid, true},
      {"the same process", new_build->pid, new_build->pid, true},
      {"an equal copy at another path", new_build->pid, elsewhere->pid, false},
      {"this test against the copy", getpid(), new_build->pid, false},
      {"no such process", old_build->pid, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(processes_run_same_program(c.a, c.b), c.same);
    EXPECT_EQ(processes_run_same_program(c.b, c.a), c.same);
  }
  for (pid_t pid : {old_build->pid, new_build->pid, elsewhere->pid}) {
    ::kill(pid, SIGKILL);
    wait_process(pid);
  }
}

TEST(ProcessResources, RaisesTheSoftDescriptorLimitToTheHardOne) {
  // Fault: the program kept the common soft limit of 1024 descriptors, which a thousand
  // idle connections used up.
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  if (saved.rlim_max < 64) GTEST_SKIP() << "hard limit too low to lower the soft one";
  rlimit lowered = saved;
  lowered.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  Status s = set_up_process_resources();
  rlimit now{};
  ::getrlimit(RLIMIT_NOFILE, &now);
  ::setrlimit(RLIMIT_NOFILE, &saved);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(now.rlim_cur, saved.rlim_max);
  EXPECT_EQ(now.rlim_max, saved.rlim_max);
}

}  // namespace
}  // namespace tasven::platform
