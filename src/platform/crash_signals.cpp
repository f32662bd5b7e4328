#include "platform/crash_signals.h"

#include <signal.h>

#include <cerrno>
#include <string>

#include "platform/os_error.h"

namespace tasven::platform {

namespace {

// What was installed before ours, by signal: written once before ours goes in, read only in
// the handler.
struct sigaction g_before_segv {};
struct sigaction g_before_bus {};

struct sigaction& before(int sig) { return sig == SIGBUS ? g_before_bus : g_before_segv; }

void to_default(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
}

// Only async-signal-safe calls in here.
void on_crash_signal(int sig, siginfo_t* info, void* context) {
  // The kernel gives a fault a positive code; a signal sent by a process (kill, tgkill,
  // sigqueue) has one of 0 or below, which no other process can fake.
  if (info == nullptr || info->si_code <= 0) {
    const int saved = errno;
    to_default(sig);
    // Blocked while this handler runs: delivered, with its default action, once it returns.
    raise(sig);
    errno = saved;
    return;
  }
  const struct sigaction& was = before(sig);
  if (was.sa_handler == SIG_DFL || was.sa_handler == SIG_IGN) {
    // The fault happens again on return and takes the default action (an ignored fault would
    // only repeat for good).
    to_default(sig);
  } else if (was.sa_flags & SA_SIGINFO) {
    was.sa_sigaction(sig, info, context);
  } else {
    was.sa_handler(sig);
  }
}

// Ours, run as the one before it would be: with its mask (JavaScriptCore leaves the signals of
// its thread suspension open) and on its stack.
struct sigaction in_front_of(const struct sigaction& was) {
  struct sigaction ours {};
  ours.sa_sigaction = on_crash_signal;
  ours.sa_flags = SA_SIGINFO | (was.sa_flags & SA_ONSTACK);
  if (was.sa_handler == SIG_DFL || was.sa_handler == SIG_IGN)
    sigfillset(&ours.sa_mask);
  else
    ours.sa_mask = was.sa_mask;
  return ours;
}

}  // namespace

Status end_on_sent_crash_signals() {
  struct sigaction segv {}, bus {};
  if (sigaction(SIGSEGV, nullptr, &segv) != 0 || sigaction(SIGBUS, nullptr, &bus) != 0)
    return fail("sigaction: " + last_os_error());
  g_before_segv = segv;
  g_before_bus = bus;
  const struct sigaction ours_segv = in_front_of(segv), ours_bus = in_front_of(bus);
  if (sigaction(SIGSEGV, &ours_segv, nullptr) != 0) return fail("sigaction SIGSEGV: " + last_os_error());
  if (sigaction(SIGBUS, &ours_bus, nullptr) != 0) {
    const std::string error = "sigaction SIGBUS: " + last_os_error();
    sigaction(SIGSEGV, &segv, nullptr);
    return fail(error);
  }
  return Status::success();
}

}  // namespace tasven::platform
