/*
 * Delivers a call's single answer, and hands bodies the call's window, application handle and
 * state, throwing ArgError when the call lacks the one asked for.
 */
#include "base/command.h"
#include "base/command_rows.h"

namespace tasven::base {

Responder::~Responder() {
  if (fn_) fn_(Answer::fail("the command ended without an answer"));
}

void Responder::answer(const Answer& a) {
  Fn fn;
  {
    std::lock_guard g(m_);
    fn = std::move(fn_);
    // A moved-from std::function may still hold something, and later answers and the destructor
    // test this field.
    fn_ = nullptr;
  }
  if (fn) fn(a);
}

Window& calling_window(const CommandCall& c) {
  if (!c.window) throw ArgError{"command " + c.name + " needs the calling window, and this call has none"};
  return *c.window;
}

AppHandle& app_handle(const CommandCall& c) {
  if (!c.app) throw ArgError{"command " + c.name + " needs the application handle, and this call has none"};
  return *c.app;
}

AppState& app_state(const CommandCall& c) {
  if (!c.state) throw ArgError{"command " + c.name + " needs the application state, and this call has none"};
  return *c.state;
}

}  // namespace tasven::base
