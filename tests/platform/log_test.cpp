// A failure that repeats with every reading (293 lines in one run of stalled readings) is
// counted per cause and logged at the first, the tenth, the hundredth... time.
#include "platform/log.h"

#include <gtest/gtest.h>

#include <vector>

namespace tasven::platform {
namespace {

TEST(LogTally, ALineIsDueAtTheFirstAndEveryTenfoldCountOfEachCause) {
  LogTally tally;
  std::vector<uint64_t> due_a, due_b;
  for (int i = 0; i < 1200; ++i) {
    if (uint64_t n = tally.count("still running after its time")) due_a.push_back(n);
    if (i % 2 == 0)
      if (uint64_t n = tally.count("ended by signal 9")) due_b.push_back(n);
  }
  EXPECT_EQ(due_a, (std::vector<uint64_t>{1, 10, 100, 1000}));
  EXPECT_EQ(due_b, (std::vector<uint64_t>{1, 10, 100}));
}

}  // namespace
}  // namespace tasven::platform
