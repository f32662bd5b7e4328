#include "platform/blink_timeout.h"

#include <gtest/gtest.h>

namespace tasven::platform {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(BlinkTimeout, StopsAfterTheTimeOutWithoutActivityAndStartsOnTheNext) {
  const auto t0 = BlinkTimeout::Clock::time_point{} + seconds(100);
  BlinkTimeout b(seconds(10), t0);
  EXPECT_TRUE(b.blinking());
  // Activity while blinking asks for nothing but moves the end: the early check waits for the rest.
  EXPECT_FALSE(b.activity(t0 + seconds(4)));
  EXPECT_EQ(b.check(t0 + seconds(10)), milliseconds(4000));
  EXPECT_TRUE(b.blinking());
  EXPECT_EQ(b.check(t0 + seconds(14)), std::nullopt);
  EXPECT_FALSE(b.blinking());
  // The first activity after the stop starts the blink; a second one does not ask again.
  EXPECT_TRUE(b.activity(t0 + seconds(60)));
  EXPECT_FALSE(b.activity(t0 + seconds(61)));
  EXPECT_EQ(b.check(t0 + seconds(70)), milliseconds(1000));
  EXPECT_EQ(b.check(t0 + seconds(71)), std::nullopt);
}

}  // namespace
}  // namespace tasven::platform
