// The four window commands and the watchdog that reveals a window the page never showed.
#include "server/window_commands.h"

#include <gtest/gtest.h>

#include "platform/log.h"
#include "support/dispatch_harness.h"
#include "support/fake_shell.h"
#include "support/stderr_capture.h"

namespace tasven::server {

using namespace base;
namespace {

using test::FakeApp;
using test::FakeWindow;
using Calls = std::vector<std::string>;

// Each row hands the fake straight to window_maximize, without the dispatcher, so the record is
// the query followed by one action. A failed query counts as not maximised: the third row expects
// the same calls as the second.
TEST(WindowCommands, MaximizeTogglesOnTheAnswerOfTheQuery) {
  struct Case {
    const char* name;
    std::optional<bool> maximized;
    Calls expected;
  };
  for (const Case& c : {Case{"maximised", true, {"is_maximized", "unmaximize"}},
                        Case{"restored", false, {"is_maximized", "maximize"}},
                        Case{"query failed", std::nullopt, {"is_maximized", "maximize"}}}) {
    SCOPED_TRACE(c.name);
    FakeWindow w("main");
    w.answer_is_maximized(c.maximized);
    window_maximize(w);
    EXPECT_EQ(w.calls(), c.expected);
  }
}

// The calling window is switched away from "main", so a command that looked the window up by that
// label would fail both checks.
TEST(WindowCommands, MinimizeActsOnTheCallingWindow) {
  test::DispatchHarness h;
  auto other = h.app().add_window("other");
  h.calling_window = other;
  EXPECT_EQ(h.call("window_minimize"), Answer::ok());
  EXPECT_EQ(other->calls(), Calls{"minimize"});
  EXPECT_TRUE(h.main_window()->calls().empty());
}

// The second call repeats all three steps although the first has already shown the window, giving
// 2 x 3 = 6 entries. No is_visible entry appears, so the command acts without asking first.
TEST(WindowCommands, ShowMainWindowShowsUnminimizesAndFocusesInThatOrderEveryTime) {
  test::DispatchHarness h;
  // Called from another window, it still acts on "main".
  h.calling_window = h.app().add_window("other");
  EXPECT_EQ(h.call("show_main_window"), Answer::ok());
  EXPECT_EQ(h.call("show_main_window"), Answer::ok());
  EXPECT_EQ(h.main_window()->calls(), (Calls{"show", "unminimize", "set_focus", "show", "unminimize", "set_focus"}));
}

// The single lookup shows that the function did search, and the untouched other window shows that
// it takes no substitute when the search gives null.
TEST(WindowCommands, ShowMainWindowWithoutAMainWindowDoesNothing) {
  FakeApp app;
  auto other = app.add_window("other");
  show_main_window(app);
  EXPECT_EQ(app.lookups(), Calls{"main"});
  EXPECT_TRUE(other->calls().empty());
}

// FakeApp delivers exit requests by default, so this is the ordinary path: one request with code
// 0, and no clean-up run by the command itself.
TEST(WindowCommands, CloseOnMainRequestsExitZeroAndLeavesTheWindowAlone) {
  test::DispatchHarness h;
  EXPECT_EQ(h.call("window_close"), Answer::ok());
  EXPECT_EQ(h.app().exit_requests(), std::vector<int>{0});
  EXPECT_EQ(h.app().cleanups(), 0);
  EXPECT_TRUE(h.main_window()->calls().empty());
}

TEST(WindowCommands, CloseOnAnotherWindowClosesOnlyThatWindow) {
  test::DispatchHarness h;
  auto other = h.app().add_window("Main");  // labels compare exactly
  h.calling_window = other;
  EXPECT_EQ(h.call("window_close"), Answer::ok());
  EXPECT_EQ(other->calls(), Calls{"close"});
  EXPECT_TRUE(h.app().exit_requests().empty());
  EXPECT_TRUE(h.main_window()->calls().empty());
}

// The "threadsafe" style starts the test binary afresh for the child process, so it does not
// inherit threads in an unknown state.
TEST(WindowCommandsDeathTest, CloseOnMainEndsTheProcessWithZeroWhenTheExitRequestIsNotDelivered) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child's fakes are lost to the parent, so the hook leaves its trace on standard error,
  // where the pattern finds it. Exit code 0 tells the expected end from a return, which would
  // reach exit(3).
  EXPECT_EXIT(
      {
        FakeApp app;
        FakeWindow main("main");
        app.set_exit_delivers(false);
        app.on_cleanup([] { platform::log_line("", "clean-up ran"); });
        window_close(main, app);
        std::exit(3);  // not reached: window_close must not return
      },
      ::testing::ExitedWithCode(0), "clean-up ran");
}

class Watchdog : public ::testing::Test {
 protected:
  // Runs the watchdog with a short delay on this thread and gives its standard error.
  std::string run_watchdog() {
    test::StderrCapture capture;
    main_window_watchdog(app, 5);
    return capture.finish();
  }

  std::shared_ptr<FakeApp> app = std::make_shared<FakeApp>();
};

// A failed visibility query is treated like a hidden window, so the reveal is attempted whenever
// visibility is not confirmed.
TEST_F(Watchdog, RevealsAHiddenWindowOnceWithoutUnminimizing) {
  struct Case {
    const char* name;
    std::optional<bool> visible;
    std::string output;
    Calls calls;
  };
  // The "3s" is fixed text: the watchdog runs here with a delay argument of 5 and must still print
  // this line.
  const std::string line =
      "[main-window] frontend never called show_main_window after 3s — forcing reveal (likely WebView render "
      "failure)\n";
  for (const Case& c : {Case{"visible", true, "", {"is_visible"}},
                        Case{"hidden", false, line, {"is_visible", "show", "set_focus"}},
                        Case{"query failed", std::nullopt, line, {"is_visible", "show", "set_focus"}}}) {
    SCOPED_TRACE(c.name);
    // Adding "main" again replaces the previous row's window, so each row starts with an empty
    // call record.
    auto main = app->add_window("main");
    main->answer_is_visible(c.visible);
    EXPECT_EQ(run_watchdog(), c.output);
    EXPECT_EQ(main->calls(), c.calls);
  }
}

TEST_F(Watchdog, EndsSilentlyWithoutAMainWindow) {
  auto other = app->add_window("other");
  EXPECT_EQ(run_watchdog(), "");
  EXPECT_EQ(app->lookups(), Calls{"main"});
  EXPECT_TRUE(other->calls().empty());
}

}  // namespace
}  // namespace tasven::server
