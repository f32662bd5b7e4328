// How a hand-over settles, by the screen, what the monitor could not: a stop key by the box it
// was pressed over, a stop line drawn with no stop key by what changed on the screen after the
// request (a repaint of an older stop line, or a quote, is no stop).
#include <gtest/gtest.h>

#include "mcp_server/pane_fixture.h"
#include "mcp_server/send_to_pane/pane_steps.h"
#include "terminal/activity_monitor.h"

namespace tasven::mcp::sending {
namespace {

using namespace std::chrono_literals;

const std::string kStopLine = "\xe2\x96\xa0 Conversation interrupted - use /feedback if something went wrong";
const std::string kScreen = "\x1b[H\x1b[2J\xe2\x80\xba an old request\r\n\r\n" + kStopLine + "\r\n\r\n";

struct Pane {
  terminal::SessionMapHandle map = std::make_shared<util::Guarded<base::SessionMap>>();
  std::shared_ptr<terminal::TerminalSession> session;
  OutputMark mark;
  ScreenReader reader{screen_reader_beside_program()};

  // A pane of `tool` that showed `before` when "say hello" was typed, at work on it since.
  Pane(const std::string& tool, const std::string& before) {
    session = test::make_session({.tool = tool, .entries = {before}});
    (**map->lock())["T::pane-2"] = session;
    mark = OutputMark{session->output_buffer, 1, tool};
    terminal::note_agent_report(**session->activity->lock(),
                                {terminal::AgentReport::Kind::TurnBegan, "", "", "", "say hello", std::nullopt},
                                terminal::Clock::now());
  }
  void draw(const std::string& output) { (*session->output_buffer->lock())->append(output); }
  terminal::AgentActivity activity() { return **session->activity->lock(); }
};

TEST(StopSteps, AStopLineDrawnWithNoStopKeyCountsOnlyAfterTheRequest) {
  const struct {
    const char* name;
    std::string after;
    bool stopped;
  } cases[] = {
      {"the line after the request", "\r\n\r\n" + kStopLine + "\r\n\r\n\xe2\x80\xba ", true},
      {"the screen drawn anew, the older line again", kScreen + "\xe2\x80\xba say hello\r\n\r\n\xe2\x80\xa2 Working", false},
      {"an answer that quotes it", "\r\n\r\n\xe2\x80\xa2 The log shows \"Conversation interrupted\" twice\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane pane("codex", kScreen + "\xe2\x80\xba say hello");
    pane.draw(c.after);
    const auto line_at = terminal::Clock::now();
    (*pane.session->activity->lock())->stop_line_at = line_at;
    auto stopped = settle_stop_line(pane.map, "T::pane-2", pane.mark, "say hello", line_at, pane.reader);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, c.stopped);
    EXPECT_EQ(pane.activity().stopped_at.has_value(), c.stopped);
    EXPECT_FALSE(pane.activity().stop_line_at) << "settled";
  }
}

TEST(StopSteps, AStopKeyIsSettledByTheScreenBeforeIt) {
  const struct {
    const char* name;
    std::string before;
    std::string keys;
    bool stopped;
  } cases[] = {
      {"Esc over an empty box", "\xe2\x80\xa2 Working\r\n\r\n\xe2\x80\xba ", "\x1b", true},
      // The menu's rows under the composer, the cursor back after "@sr" in the box, as Codex leaves it.
      {"Esc over an @ menu", "\xe2\x80\xa2 Working\r\n\r\n\xe2\x80\xba @sr\r\n\r\n  src/main.cpp\x1b[2A\x1b[6G", "\x1b",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pane pane("codex", kScreen + c.before);
    const size_t from = terminal::next_output_entry(*pane.session->output_buffer);
    terminal::note_user_keys(**pane.session->activity->lock(), std::string("codex"), c.keys, from, terminal::Clock::now());
    // What the agent drew after the key plays no part.
    pane.draw("\x1b[H\x1b[2J");
    const auto key = pane.activity().stop_key;
    ASSERT_TRUE(key);
    auto stopped = settle_stop_key(pane.map, "T::pane-2", *key, pane.reader);
    ASSERT_TRUE(stopped) << stopped.error();
    EXPECT_EQ(*stopped, c.stopped);
    EXPECT_EQ(pane.activity().stopped_at, c.stopped ? std::optional(key->at) : std::nullopt);
    EXPECT_EQ(pane.activity().stop_key.has_value(), !c.stopped);
  }
}

}  // namespace
}  // namespace tasven::mcp::sending
