// The multi-agent mode commands (a folder check and nothing else) and the start-up clean-up
// that removes what an earlier run's pane wiring left behind, and nothing more.
#include <gtest/gtest.h>

#include <filesystem>

#include "mcp_server/multi_agent.h"
#include "support/dispatch_harness.h"
#include "support/temp_env.h"

namespace tasven::mcp {
namespace {

namespace fs = std::filesystem;
using base::Answer;

// Compared with dump() as exact text in the first test, so spacing and key order count: no spaces,
// and "ok" ahead of "warnings". The dispatch test parses the same text into the expected answer.
const char* kReport = R"({"ok":true,"warnings":[]})";

TEST(MultiAgentMode, EnableChecksThatTheWorkspaceIsAFolder) {
  test::TempSandbox sandbox;
  fs::path folder = sandbox.home() / "project";
  fs::create_directories(folder);
  test::write_text(sandbox.home() / "file.txt", "x");
  fs::create_directory_symlink(folder, sandbox.home() / "linked");
  // The link itself exists but its target is never created. Together with "linked", this pins that
  // the check follows links: a link to a folder passes, a link to nothing is refused.
  fs::create_symlink(sandbox.home() / "gone", sandbox.home() / "dangling");

  struct Case {
    std::string workspace;
    bool ok;
  } cases[] = {
      {folder.string(), true},
      {(sandbox.home() / "linked").string(), true},
      {(sandbox.home() / "file.txt").string(), false},
      {(sandbox.home() / "missing").string(), false},
      {(sandbox.home() / "dangling").string(), false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.workspace);
    auto r = enable_multi_agent_mode(c.workspace);
    if (c.ok) {
      // An ASSERT leaves the test on failure, so the dereference of r below is never reached with
      // an error inside.
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->dump(), kReport);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "workspace is not a directory: " + c.workspace);
    }
  }
}

TEST(MultiAgentMode, CommandsAnswerTheReport) {
  test::DispatchHarness h;
  const Answer report = Answer::ok(base::ojson::parse(kReport));
  const std::string missing = (h.sandbox().root() / "missing").string();
  EXPECT_EQ(h.call("enable_multi_agent_mode",
                   base::json{{"workspace", h.sandbox().root().string()}, {"tools", base::json::array()}}),
            report);
  EXPECT_EQ(h.call("enable_multi_agent_mode", base::json{{"workspace", missing}, {"tools", {"claude"}}}),
            Answer::fail("workspace is not a directory: " + missing));
  // Disabling is given the same missing folder that enabling has just refused and still answers
  // the plain report, so this command must not gain the folder check.
  EXPECT_EQ(h.call("disable_multi_agent_mode", base::json{{"workspace", missing}}), report);
}

TEST(PaneCleanup, RemovesThePaneFoldersAndOnlyOurExtensions) {
  test::TempSandbox sandbox;
  fs::path panes = sandbox.runtime() / "tasven-cli" / "panes";
  fs::create_directories(panes / "T__pane-1");
  fs::permissions(panes.parent_path(), fs::perms::owner_all);  // the runtime folder must be private
  test::write_text(panes / "T__pane-1" / "claude-mcp.json", "{}");
  fs::path extensions = sandbox.home() / ".gemini" / "extensions";
  // The prefix match is case-sensitive: "Tasven-pane-b" differs from our prefix by one capital
  // letter and has to survive. All three hold the same install file, so only the name can decide.
  for (const char* name : {"tasven-pane-a", "Tasven-pane-b", "other"}) {
    fs::create_directories(extensions / name);
    test::write_text(extensions / name / ".gemini-extension-install.json", "{}");
  }
  test::write_text(extensions / "tasven-pane-file", "a file of our prefix goes too");

  // The call takes no path, so the sandbox and its folders must be in place before it runs.
  cleanup_pane_artifacts();

  EXPECT_FALSE(fs::exists(panes));
  EXPECT_TRUE(fs::is_directory(sandbox.runtime() / "tasven-cli"));
  EXPECT_FALSE(fs::exists(extensions / "tasven-pane-a"));
  EXPECT_FALSE(fs::exists(extensions / "tasven-pane-file"));
  // Looking for the file inside, not just the folder, also catches a clean-up that empties a
  // foreign extension but leaves its folder.
  EXPECT_TRUE(fs::exists(extensions / "Tasven-pane-b" / ".gemini-extension-install.json"));
  EXPECT_TRUE(fs::exists(extensions / "other" / ".gemini-extension-install.json"));
}

TEST(PaneCleanup, DoesNothingWhenThereIsNothingToRemove) {
  test::TempSandbox sandbox;
  cleanup_pane_artifacts();
  // Clean-up must not create the folders it looks in, so both are still absent afterwards.
  EXPECT_FALSE(fs::exists(sandbox.home() / ".gemini"));
  EXPECT_FALSE(fs::exists(sandbox.runtime() / "tasven-cli" / "panes"));
}

TEST(PaneCleanup, RemovesALinkedExtensionButNotWhatItPointsAt) {
  test::TempSandbox sandbox;
  fs::path keep = sandbox.home() / "keep";
  fs::create_directories(keep);
  test::write_text(keep / "precious", "x");
  fs::path extensions = sandbox.home() / ".gemini" / "extensions";
  fs::create_directories(extensions);
  fs::create_directory_symlink(keep, extensions / "tasven-pane-link");
  cleanup_pane_artifacts();
  // symlink_status looks at the link itself. A plain exists() follows it, and would also report
  // false for a link left behind whose target had been deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(extensions / "tasven-pane-link")));
  EXPECT_TRUE(fs::exists(keep / "precious"));
}

}  // namespace
}  // namespace tasven::mcp
