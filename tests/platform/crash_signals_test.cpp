// A SIGSEGV or SIGBUS that another process sends ends the program at once, as the default action
// does, while a fault still reaches the handler that was there before (JavaScriptCore's, in the
// program). Fault: with JavaScriptCore's handler in place, the first `kill -SEGV` was taken and
// the program ran on; only a second one ended it.
#include "platform/crash_signals.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tasven::platform {
namespace {

// Stand-ins for a library's handler: one that takes the fault (and ends the child, telling so);
// one that, like JavaScriptCore with a fault that is not its own, puts the default action back
// and returns.
void takes_the_fault(int, siginfo_t*, void*) { _exit(42); }
void puts_the_default_back(int sig, siginfo_t*, void*) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigaction(sig, &dfl, nullptr);
}

enum class Before { Nothing, TakesTheFault, PutsTheDefaultBack };
enum class Event { SentSegv, SentBus, Fault };

// How a child ended: "signal N", "exit N".
std::string run_child(Before before, bool ours, Event event) {
  void* page = ::mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return "mmap failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only system calls from here on (the test process has threads).
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    // Nothing before means the default action (a sanitizer's own handler may be there).
    struct sigaction lib {};
    lib.sa_handler = SIG_DFL;
    if (before != Before::Nothing) {
      lib.sa_sigaction = before == Before::TakesTheFault ? takes_the_fault : puts_the_default_back;
      lib.sa_flags = SA_SIGINFO;
    }
    sigaction(SIGSEGV, &lib, nullptr);
    sigaction(SIGBUS, &lib, nullptr);
    if (ours && !end_on_sent_crash_signals()) _exit(100);
    switch (event) {
      case Event::SentSegv: ::kill(::getpid(), SIGSEGV); break;
      case Event::SentBus: ::kill(::getpid(), SIGBUS); break;
      case Event::Fault: *static_cast<volatile char*>(page) = 1; break;
    }
    _exit(0);  // ran on
  }
  ::munmap(page, 4096);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "exit " + std::to_string(WEXITSTATUS(status));
}

TEST(CrashSignals, ASentOneEndsTheProgramAndAFaultReachesTheHandlerBefore) {
  const std::string segv = "signal " + std::to_string(SIGSEGV), bus = "signal " + std::to_string(SIGBUS);
  struct Case {
    const char* name;
    Before before;
    bool ours;
    Event event;
    std::string ended;
  } cases[] = {
      {"sent, the library's handler alone: taken, and the program ran on", Before::PutsTheDefaultBack, false,
       Event::SentSegv, "exit 0"},
      {"SIGSEGV sent", Before::PutsTheDefaultBack, true, Event::SentSegv, segv},
      {"SIGBUS sent", Before::PutsTheDefaultBack, true, Event::SentBus, bus},
      {"sent, no handler before", Before::Nothing, true, Event::SentSegv, segv},
      {"a fault the library takes", Before::TakesTheFault, true, Event::Fault, "exit 42"},
      {"a fault the library leaves", Before::PutsTheDefaultBack, true, Event::Fault, segv},
      {"a fault, no handler before", Before::Nothing, true, Event::Fault, segv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run_child(c.before, c.ours, c.event), c.ended);
  }
}

}  // namespace
}  // namespace tasven::platform
