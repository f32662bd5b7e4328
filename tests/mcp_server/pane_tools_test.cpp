// whoami, list_panes and read_pane against a session map of hand-made sessions.
#include <gtest/gtest.h>

#include <algorithm>

#include "mcp_server/pane_fixture.h"
#include "mcp_server/pane_tools.h"

namespace tasven::mcp {
namespace {

using namespace std::chrono_literals;
using terminal::Clock;

using test::make_session;
using test::SessionSpec;

class PaneTools : public test::PaneFixture {
 protected:
  ojson list(const McpPaneServer& server) {
    std::string text = run(list_panes(server));
    return ojson::parse(text);
  }
  std::string read(const McpPaneServer& server, std::string id, std::optional<uint64_t> n = std::nullopt) {
    ReadPaneArgs args{std::move(id), n};
    return run(read_pane(server, std::move(args)));
  }
  static std::vector<std::string> ids(const ojson& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["id"]);
    return out;
  }
};

TEST_F(PaneTools, WhoamiOnAPaneServerAndOnTheGlobalServer) {
  EXPECT_EQ(whoami(pane_server("tab-7::pane-2")), "{\n  \"pane_id\": \"pane-2\"\n}");
  EXPECT_EQ(whoami(global_server()),
            "{\"note\":\"Hyper-Agent endpoint \u2014 list_panes returns every pane across every tab; send_to_pane "
            "accepts any pane id. From the target pane's POV, your input arrives as plain stdin, indistinguishable "
            "from human typing.\",\"role\":\"admin\",\"scope\":\"all-panes\"}");
}

TEST_F(PaneTools, ListPanesIsEmptyWithoutSessionsAndWithAPoisonedMap) {
  EXPECT_EQ(run(list_panes(global_server())), "[]");
  put("T::pane-1", make_session({}));
  test::poison(*map);
  EXPECT_EQ(run(list_panes(global_server())), "[]");
  EXPECT_EQ(run(list_panes(pane_server("T::pane-1"))), "[]");
}

TEST_F(PaneTools, APaneServerListsItsOwnTabSortedByTextWithItsOwnRowMarked) {
  for (auto n : {"1", "2", "3", "10"}) put(std::string("T::pane-") + n, make_session({.tool = "codex"}));
  put("U::pane-1", make_session({}));  // another multi-agent tab
  put("V", make_session({}));          // an ordinary tab
  put("T::split-1", make_session({}));  // a split tab: a tab id of its own

  auto rows = list(pane_server("T::pane-3"));
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"pane-1", "pane-10", "pane-2", "pane-3"}));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.dump());
    EXPECT_EQ(r.contains("is_self"), r["id"] == "pane-3");
    if (r.contains("is_self")) {
      EXPECT_EQ(r["is_self"], true);
    }
  }

  // The caller's own session has ended while its server still runs: no row is its own.
  remove("T::pane-3");
  for (const auto& r : list(pane_server("T::pane-3"))) EXPECT_FALSE(r.contains("is_self")) << r.dump();
}

TEST_F(PaneTools, TheGlobalServerListsEverySessionOfEveryTab) {
  put("T::pane-1", make_session({}));
  put("U::pane-1", make_session({}));
  put("V", make_session({}));
  auto rows = list(global_server());
  // Two tabs each have a "pane-1": the global rows name panes by their full ids, which its
  // reading and sending tools resolve; the title keeps the short form.
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"T::pane-1", "U::pane-1", "V"}));
  std::vector<std::string> titles;
  for (const auto& r : rows) {
    EXPECT_FALSE(r.contains("is_self")) << r.dump();
    titles.push_back(r["title"]);
    auto answer = json::parse(read(global_server(), r["id"]));
    EXPECT_TRUE(answer.contains("output")) << "listed id " << r["id"] << " does not resolve: " << answer.dump();
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"pane-1", "pane-1", "V"}));
}

TEST_F(PaneTools, RowsKeepTheirFieldOrderAndMapTheStatus) {
  std::vector<PaneSnapshot> snaps = {
      {"T::pane-1", "wait_input", "claude", {}},
      {"T::pane-2", "working", std::nullopt, {}},
      {"T::pane-3", "", "gemini", {}},
      {"T::pane-4", "unknown", "codex", {}},
      {"T::pane-5", "thinking", "hermes", {}},
      {"T::pane-6", "wait_input", "gemini", {}, false},  // its agent still starting
      {"T::pane-7", "working", "codex", {}, true, true},  // an approval on its screen
  };
  const auto now = Clock::now();
  snaps[0].last_output_at = now - 30s;
  snaps[1].last_output_at = now - 1500ms;  // whole seconds only
  snaps[2].last_output_at = now + 5s;      // later than now: no time has passed
  snaps[3].last_output_at = now;
  snaps[4].last_output_at = now - 2000s;   // more than the Unix seconds: 0, not a wrap-around
  // Each one set: the clock's own start is the machine's boot, under 1000 s before `now` on a
  // machine just started.
  snaps[5].last_output_at = now - 2000s;
  snaps[6].last_output_at = now - 2000s;
  std::string text = pane_rows(snaps, std::string("T::pane-1"), now, 1000);
  auto rows = ojson::parse(text);
  EXPECT_EQ(rows.dump(2), text);  // printed exactly as the pretty printer prints the rows
  EXPECT_EQ(rows.dump(),
            R"([{"id":"pane-1","title":"pane-1","cli":"claude","state":"idle","last_activity_at":970,"is_self":true},)"
            R"({"id":"pane-2","title":"pane-2","cli":"shell","state":"busy","last_activity_at":999},)"
            R"({"id":"pane-3","title":"pane-3","cli":"gemini","state":"empty","last_activity_at":1000},)"
            R"({"id":"pane-4","title":"pane-4","cli":"codex","state":"empty","last_activity_at":1000},)"
            R"({"id":"pane-5","title":"pane-5","cli":"hermes","state":"idle","last_activity_at":0},)"
            R"({"id":"pane-6","title":"pane-6","cli":"gemini","state":"starting","last_activity_at":0},)"
            R"({"id":"pane-7","title":"pane-7","cli":"codex","state":"waiting_for_user","last_activity_at":0}])");
}

TEST_F(PaneTools, RowTextsAreEscapedAsThePrettyPrinterEscapesThem) {
  const auto now = Clock::now();
  struct Case {
    std::string id;
    std::optional<std::string> tool;
  } cases[] = {
      {"T::pane-\"1\"", "cl\\aude"},        // quote and backslash
      {"T::pane-\t\x01\x7f", "tab\n\r\b\f"},  // control characters
      {"T::pane-\xC3\xA9\xE2\x80\x94", "\xF0\x9F\x98\x80"},  // UTF-8 as it is
      {"T::pane-\xC3\x28\xFF", "\xED\xA0\x80"},  // invalid bytes replaced
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    std::vector<PaneSnapshot> snaps = {{c.id, "working", c.tool, now}};
    ojson row;
    row["id"] = c.id;
    row["title"] = short_pane_id(c.id);
    row["cli"] = *c.tool;
    row["state"] = "busy";
    row["last_activity_at"] = 1000;
    EXPECT_EQ(pane_rows(snaps, std::nullopt, now, 1000),
              ojson::array({row}).dump(2, ' ', false, ojson::error_handler_t::replace));
  }
}

TEST_F(PaneTools, ListPanesPrintsPrettyRowsWithAPoisonedActivityAsEmpty) {
  auto poisoned = make_session({.tool = "claude"});
  test::poison(*poisoned->activity);
  put("T::pane-1", poisoned);
  std::string text = run(list_panes(pane_server("T::pane-1")));
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"id\": \"pane-1\",\n    \"title\": \"pane-1\",\n")) << text;
  auto rows = ojson::parse(text);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["state"], "empty");
}

TEST_F(PaneTools, ReadPaneReturnsPlainTextTailAndIdleFlag) {
  put("T::pane-2", make_session({.status = "wait_input",
                                 .entries = {"\x1b[31mred\x1b[0m line\r\n", "sec", "ond\r\n", "third\n"}}));
  put("T::pane-3", make_session({.status = "working", .entries = {"busy\n"}}));
  EXPECT_EQ(read(pane_server("T::pane-1"), "pane-2"),
            "{\n  \"is_idle\": true,\n  \"output\": \"red line\\nsecond\\nthird\"\n}");
  EXPECT_EQ(json::parse(read(pane_server("T::pane-1"), "3"))["is_idle"], false);
  // An agent still starting is not idle, whatever its status says.
  (*get("T::pane-2")->activity->lock())->ready = false;
  EXPECT_EQ(json::parse(read(pane_server("T::pane-1"), "2"))["is_idle"], false);
  (*get("T::pane-2")->activity->lock())->ready = true;
  // Another tab's pane by its full id, and the caller's own pane: reading has no tab check.
  EXPECT_EQ(json::parse(read(pane_server("U::pane-1"), "T::pane-2"))["output"], "red line\nsecond\nthird");
  EXPECT_EQ(json::parse(read(pane_server("T::pane-2"), "pane-2"))["output"], "red line\nsecond\nthird");
}

TEST_F(PaneTools, ReadPaneLineCounts) {
  std::vector<std::string> entries;
  for (int i = 0; i < 2500; ++i) entries.push_back("line " + std::to_string(i) + "\n");
  put("T::pane-2", make_session({.entries = entries}));  // the buffer keeps the last 2000
  struct Case {
    std::optional<uint64_t> n;
    size_t lines;
    std::string last;
  } cases[] = {{std::nullopt, 200, "line 2499"}, {5000, 2000, "line 2499"}, {3, 3, "line 2499"}, {0, 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n ? std::to_string(*c.n) : "absent");
    std::string output = json::parse(read(pane_server("T::pane-1"), "pane-2", c.n))["output"];
    size_t lines = output.empty() ? 0 : std::count(output.begin(), output.end(), '\n') + 1;
    EXPECT_EQ(lines, c.lines);
    EXPECT_TRUE(output.ends_with(c.last));
  }
}

TEST_F(PaneTools, ReadPaneFailures) {
  auto buffer_poisoned = make_session({});
  test::poison(*buffer_poisoned->output_buffer);
  put("T::pane-4", buffer_poisoned);
  EXPECT_EQ(read(pane_server("T::pane-1"), "pane-9"), R"x({"error":"pane not found: pane-9 is not open (it was closed, or never started)","status":"failed"})x");
  EXPECT_EQ(read(global_server(), "pane-4"), R"({"error":"pane not found: pane-4","status":"failed"})");
  EXPECT_EQ(read(pane_server("T::pane-1"), "4"), R"({"error":"output buffer poisoned","status":"failed"})");
  test::poison(*map);
  EXPECT_EQ(read(global_server(), "T::pane-4"), R"({"error":"session map poisoned","status":"failed"})");
}

TEST_F(PaneTools, ReadPaneWithAPoisonedActivityIsNotIdle) {
  auto s = make_session({.status = "wait_input", .entries = {"x"}});
  test::poison(*s->activity);
  put("T::pane-2", s);
  EXPECT_EQ(read(global_server(), "T::pane-2"), "{\n  \"is_idle\": false,\n  \"output\": \"x\"\n}");
}

TEST_F(PaneTools, BrokenUtf8InAPaneNeverBreaksTheAnswer) {
  // An entry cut inside a character, and a byte that starts none.
  put("T::pane-2", make_session({.entries = {"caf\xc3", "\xa9 ok\r\n", "\xff\xfe end"}}));
  auto answer = json::parse(read(global_server(), "T::pane-2"));
  EXPECT_EQ(answer["output"], "caf\xc3\xa9 ok\n\xef\xbf\xbd\xef\xbf\xbd end");
}

}  // namespace
}  // namespace tasven::mcp
