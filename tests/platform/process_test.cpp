#include "platform/process.h"

#include <gtest/gtest.h>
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

}  // namespace
}  // namespace tasven::platform
