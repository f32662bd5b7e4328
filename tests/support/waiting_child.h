#pragma once
// A forked child of the test that does some work of its own and then runs on, waiting for its
// parent's word on a pipe, until the test ends it. The work runs in the child, so it may
// change what a process can change only for itself (its user, say).
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

namespace tasven::test {

struct WaitingChild {
  // The child, once it has done its work; -1 when it could not be made or its work failed.
  pid_t pid = -1;

  explicit WaitingChild(const std::function<bool()>& work = [] { return true; }) {
    int go[2], ready[2];
    if (::pipe(go) != 0 || ::pipe(ready) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(go[1]);
      ::close(ready[0]);
      char done = work() ? 1 : 0;
      if (::write(ready[1], &done, 1) != 1) ::_exit(1);
      ssize_t ignored = ::read(go[0], &done, 1);  // until the parent closes its end
      (void)ignored;
      ::_exit(0);
    }
    ::close(go[0]);
    ::close(ready[1]);
    char done = 0;
    if (child_ > 0 && ::read(ready[0], &done, 1) == 1 && done == 1) pid = child_;
    ::close(ready[0]);
    release_ = go[1];
  }
  WaitingChild(const WaitingChild&) = delete;
  WaitingChild& operator=(const WaitingChild&) = delete;
  ~WaitingChild() { end(); }

  // Ends the child and reaps it.
  void end() {
    if (release_ >= 0) ::close(release_);
    release_ = -1;
    if (child_ > 0) {
      int status = 0;
      while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
      }
    }
    child_ = -1;
  }

 private:
  pid_t child_ = -1;
  int release_ = -1;
};

}  // namespace tasven::test
