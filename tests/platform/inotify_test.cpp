/*
 * Checks the thin layer over inotify and eventfd: how failures are reported and how a wake event
 * behaves. The failing opens run in a child process without free descriptors, which sends the
 * error text back through a pipe, so the test process keeps its own limit. The other tests use
 * real descriptors directly.
 */
#include "platform/inotify.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>

namespace tasven::platform {
namespace {

// Runs `opener` in a child process that may open no descriptor at all and gives back its
// error text (or "opened" when it succeeded anyway).
std::string error_without_descriptors(const std::function<Expected<UniqueFd>()>& opener) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    rlimit none{0, 0};
    ::getrlimit(RLIMIT_NOFILE, &none);
    // Lowering the soft limit affects new descriptors; the pipe end opened earlier stays usable
    // and can still carry the answer.
    none.rlim_cur = 0;
    ::setrlimit(RLIMIT_NOFILE, &none);
    Expected<UniqueFd> fd = opener();
    std::string text = fd ? "opened" : fd.error();
    ssize_t ignored = ::write(fds[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  // Reads until end of file, which comes once no write end is open. That is why the parent closes
  // its copy first.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return text;
}

TEST(Inotify, AFailedOpenNamesItsCall) {
  struct Case {
    const char* name;
    std::function<Expected<UniqueFd>()> open;
    const char* text;
  };
  const Case cases[] = {
      {"inotify", open_inotify, "inotify_init1: Too many open files (os error 24)"},
      {"wake event", open_wake_event, "eventfd: Too many open files (os error 24)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_without_descriptors(c.open), c.text);
  }
}

TEST(Inotify, AWatchGivesItsDescriptorOrMinusTheErrno) {
  Expected<UniqueFd> fd = open_inotify();
  ASSERT_TRUE(fd) << fd.error();
  int wd = add_inotify_watch(fd->get(), "/", IN_CREATE);
  EXPECT_GE(wd, 0);
  remove_inotify_watch(fd->get(), wd);
  EXPECT_EQ(add_inotify_watch(fd->get(), "/no such folder here", IN_CREATE), -ENOENT);
}

TEST(Inotify, ASignalledWakeEventIsReadable) {
  Expected<UniqueFd> wake = open_wake_event();
  ASSERT_TRUE(wake) << wake.error();
  uint64_t count = 0;
  EXPECT_LT(::read(wake->get(), &count, sizeof count), 0);  // nothing yet: non-blocking
  signal_wake_event(wake->get());
  // The eventfd counter adds up: two signals before a read give one read with the value 2.
  signal_wake_event(wake->get());
  ASSERT_EQ(::read(wake->get(), &count, sizeof count), static_cast<ssize_t>(sizeof count));
  EXPECT_EQ(count, 2u);
}

}  // namespace
}  // namespace tasven::platform
