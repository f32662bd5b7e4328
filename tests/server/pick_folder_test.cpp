// The folder dialog command: its answer arrives from another thread, after the task has
// suspended.
#include <gtest/gtest.h>

#include "support/dispatch_harness.h"

namespace tasven::server {

using namespace base;
namespace {

TEST(PickFolder, AnswersTheChosenPathOrCancelled) {
  struct Case {
    const char* name;
    std::optional<std::string> chosen;
    Answer expected;
  };
  for (const Case& c : {Case{"chosen", "/home/ana/Projekte/größe \"x\"", Answer::ok("/home/ana/Projekte/größe \"x\"")},
                        Case{"cancelled", std::nullopt, Answer::fail("cancelled")}}) {
    SCOPED_TRACE(c.name);
    test::DispatchHarness h;
    h.app().answer_picks_with(c.chosen);
    EXPECT_EQ(h.call("pick_folder"), c.expected);
  }
}

}  // namespace
}  // namespace tasven::server
