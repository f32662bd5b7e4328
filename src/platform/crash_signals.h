#pragma once
// SIGSEGV and SIGBUS sent by another process (`kill -SEGV`) end the program as the signal's
// default action does, the first time.
//
// JavaScriptCore handles both signals itself, in this process too (its handler goes in when its
// first context is made, as the page loads): it takes the faults it causes on purpose, and for
// any other it puts back the disposition it found and returns. A fault then happens again and
// ends the program; a signal that was sent does not happen again, so the program ran on, and only
// a second one ended it.
#include "util/expected.h"

namespace tasven::platform {

// Puts a handler of SIGSEGV and SIGBUS in front of the ones installed now: a signal another
// process sent ends the program as the default action does (a core file where the limit allows);
// a fault goes on to the handler that was there before, as it would without this one. Call it
// after the libraries that handle these signals have set up their handlers. Fails with the
// failed call named; the handlers are then as they were.
Status end_on_sent_crash_signals();

}  // namespace tasven::platform
