#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>

#include "platform/spawn.h"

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
