#include "base/command.h"

namespace tasven::base {

Responder::~Responder() {
  if (fn_) fn_(Answer::fail("the command ended without an answer"));
}

void Responder::answer(const Answer& a) {
  Fn fn;
  {
    std::lock_guard g(m_);
    fn = std::move(fn_);
    fn_ = nullptr;
  }
  if (fn) fn(a);
}

}  // namespace tasven::base
