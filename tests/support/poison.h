#pragma once
// Leaves a Guarded lock poisoned, as a holder that failed half-way would.
#include <gtest/gtest.h>

#include <stdexcept>

#include "util/guarded.h"

namespace tasven::test {

template <class T>
void poison(util::Guarded<T>& g) {
  try {
    auto held = g.lock();
    throw std::runtime_error("failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(g.poisoned());
}

}  // namespace tasven::test
