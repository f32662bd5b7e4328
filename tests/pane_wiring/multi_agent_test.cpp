// The multi-agent mode commands (a folder check and nothing else) and the start-up clean-up
// that removes what the pane wiring of ended instances left behind, and nothing more.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "pane_wiring/multi_agent.h"
#include "pane_wiring/pane_owners.h"
#include "pane_wiring/pane_places.h"
#include "support/dispatch_harness.h"
#include "support/temp_env.h"
#include "mcp_server/wiring_fixture.h"

namespace tasven::mcp {
namespace {

namespace fs = std::filesystem;
using base::Answer;

// The mode test compares this with dump() character by character, so spacing and key order count
// there; the command test parses it first.
const char* kReport = R"({"ok":true,"warnings":[]})";

// Each row goes through the same call. A link to a folder passes because the check follows links,
// while a plain file, a missing path and a link without a target all fail with the same message.
TEST(MultiAgentMode, EnableChecksThatTheWorkspaceIsAFolder) {
  test::TempSandbox sandbox;
  fs::path folder = sandbox.home() / "project";
  fs::create_directories(folder);
  test::write_text(sandbox.home() / "file.txt", "x");
  fs::create_directory_symlink(folder, sandbox.home() / "linked");
  // "gone" is never created, so following this link finds nothing.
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
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->dump(), kReport);
    } else {
      ASSERT_FALSE(r);
      // The message repeats the path as the caller gave it: for the dangling link it names the
      // link, not "gone".
      EXPECT_EQ(r.error(), "workspace is not a directory: " + c.workspace);
    }
  }
}

// The same rule seen through the command dispatcher, where a failure has to arrive as a failed
// Answer with its text unchanged.
TEST(MultiAgentMode, CommandsAnswerTheReport) {
  test::DispatchHarness h;
  const Answer report = Answer::ok(base::ojson::parse(kReport));
  const std::string missing = (h.sandbox().root() / "missing").string();
  EXPECT_EQ(h.call("enable_multi_agent_mode",
                   base::json{{"workspace", h.sandbox().root().string()}, {"tools", base::json::array()}}),
            report);
  EXPECT_EQ(h.call("enable_multi_agent_mode", base::json{{"workspace", missing}, {"tools", {"claude"}}}),
            Answer::fail("workspace is not a directory: " + missing));
  // Disabling succeeds with the very path that enabling has just refused: it does not look at the
  // folder, so a workspace deleted in the meantime can still be switched off.
  EXPECT_EQ(h.call("disable_multi_agent_mode", base::json{{"workspace", missing}}), report);
}

// Fixed answers to the question whether another instance runs, so that the outcome does not depend
// on the processes of the machine running the tests.
bool no_other_instance() { return false; }
bool another_instance() { return true; }

// Pieces without a record, as a version that kept none left them.
TEST(PaneCleanup, UnrecordedPiecesGoOnlyWhenNoOtherInstanceRuns) {
  // Both rounds build the same files and differ only in the probe's answer, so an expectation of
  // the form exists == others reads: kept if another instance runs, removed if not.
  for (bool others : {false, true}) {
    SCOPED_TRACE(others ? "another instance runs" : "no other instance runs");
    test::TempSandbox sandbox;
    fs::path panes = sandbox.runtime() / "tasven-cli" / "panes";
    fs::create_directories(panes / "T__pane-1");
    fs::permissions(panes.parent_path(), fs::perms::owner_all);  // the runtime folder must be private
    test::write_text(panes / "T__pane-1" / "claude-mcp.json", "{}");
    fs::path extensions = sandbox.home() / ".gemini" / "extensions";
    // The prefix is matched with its case: "Tasven-pane-b" differs from our names by one capital
    // letter and must survive both rounds, as "other" must.
    for (const char* name : {"tasven-pane-a", "Tasven-pane-b", "other"}) {
      fs::create_directories(extensions / name);
      test::write_text(extensions / name / ".gemini-extension-install.json", "{}");
    }
    test::write_text(extensions / "tasven-pane-file", "a file of our prefix goes too");
    // "tasven-pane-gone" has an entry but no folder, so entries must be cleaned by their own names
    // and not only along with a folder that is found. "x" belongs to the user.
    const std::string entries = R"({"tasven-pane-a": {"overrides": ["!/*"]},)"
                                R"( "tasven-pane-gone": {"overrides": ["!/*"]}, "x": {"overrides": []}})";
    test::write_text(extensions / "extension-enablement.json", entries);

    cleanup_pane_artifacts(others ? another_instance : no_other_instance);

    EXPECT_EQ(fs::exists(panes / "T__pane-1" / "claude-mcp.json"), others);
    EXPECT_TRUE(fs::is_directory(sandbox.runtime() / "tasven-cli"));
    EXPECT_EQ(fs::exists(extensions / "tasven-pane-a"), others);
    EXPECT_EQ(fs::exists(extensions / "tasven-pane-file"), others);
    EXPECT_TRUE(fs::exists(extensions / "Tasven-pane-b" / ".gemini-extension-install.json"));
    EXPECT_TRUE(fs::exists(extensions / "other" / ".gemini-extension-install.json"));
    // Parsed values are compared, so the clean-up may lay the file out differently when it writes
    // it back.
    EXPECT_EQ(nlohmann::json::parse(*test::read_text(extensions / "extension-enablement.json")),
              nlohmann::json::parse(others ? entries : R"({"x": {"overrides": []}})"));
  }
}

// A record names a process that made its piece: while any of them runs the piece stays,
// whoever starts; once every one has ended (or its id has gone to another process) the piece
// goes. Records of this version are one a maker ("<piece>.<pid>-<ticks>"); those of versions
// before it, one a piece (named after the piece), are read as well.
TEST(PaneCleanup, RecordedPiecesGoOnlyOnceEveryMakerHasEnded) {
  test::TempSandbox sandbox;
  fs::path panes = sandbox.runtime() / "tasven-cli" / "panes";
  fs::path extensions = sandbox.home() / ".gemini" / "extensions";
  fs::create_directories(panes);
  fs::permissions(panes.parent_path(), fs::perms::owner_all);
  auto pane_records = pane_folder_records();
  ASSERT_TRUE(pane_records) << pane_records.error();
  const fs::path extension_records = gemini_places()->records;
  fs::create_directories(*pane_records);
  fs::create_directories(extension_records);

  // Runs until end() is called below, which lets one test see the same records first with a live
  // maker and then with an ended one.
  test::OtherInstance running;
  const platform::ProcessStamp ended = test::ended_process_stamp();
  // The process id is alive, but the start ticks do not match: if this process is 500 started at
  // 9000, the record says 500 started at 9001. A check of the id alone would keep the piece for
  // ever.
  platform::ProcessStamp reused = platform::own_process_stamp();  // our id, another start
  reused.start_ticks += 1;
  // Id and ticks both match a running process and only the boot differs. Ticks from another boot
  // prove nothing, so this maker counts as ended.
  const platform::ProcessStamp other_boot{test::stamp_of(running).pid, test::stamp_of(running).start_ticks,
                                          "another-boot"};
  // For example, piece "ended" made by process 77 with start ticks 1000 gives "ended.77-1000".
  auto record_name = [](const std::string& piece, const platform::ProcessStamp& maker) {
    return piece + "." + std::to_string(maker.pid) + "-" + std::to_string(maker.start_ticks);
  };
  struct Case {
    const char* piece;
    // A row with older_record set must have a single maker: its records are named after the piece
    // alone, so a second maker's would overwrite the first's.
    std::vector<platform::ProcessStamp> makers;
    bool older_record;  // one record named after the piece alone
    // The expectation for the first clean-up, while the other instance still runs; after the
    // second one nothing stays.
    bool stays;
  } cases[] = {
      {"running", {test::stamp_of(running)}, false, true},
      {"running-old", {test::stamp_of(running)}, true, true},
      {"ended", {ended}, false, false},
      {"ended-old", {ended}, true, false},
      {"reused", {reused}, true, false},
      {"other-boot", {other_boot}, false, false},
      {"ended-and-running", {ended, test::stamp_of(running)}, false, true},
      {"both-ended", {ended, reused}, false, false},
  };
  // Each row adds its entry with a trailing comma, and the "x" entry written after the loop closes
  // the list, so the text is valid JSON only once that is appended.
  std::string entries = "{";
  for (const auto& c : cases) {
    const std::string name = std::string("tasven-pane-") + c.piece;
    fs::create_directories(panes / c.piece);
    fs::create_directories(extensions / name);
    entries += "\"" + name + "\": {\"overrides\": [\"!/*\"]}, ";
    // Every maker is recorded twice, once for the pane folder and once for the extension, because
    // the two kinds of piece keep their records in separate folders.
    for (const auto& maker : c.makers) {
      test::write_text(*pane_records / (c.older_record ? c.piece : record_name(c.piece, maker)),
                       owner_record_text(maker));
      test::write_text(extension_records / (c.older_record ? name : record_name(name, maker)),
                       owner_record_text(maker));
    }
  }
  test::write_text(extensions / "extension-enablement.json", entries + "\"x\": {\"overrides\": []}}");
  // Records whose pieces are gone already: that of a running maker stays.
  test::write_text(*pane_records / "gone-running", owner_record_text(test::stamp_of(running)));
  test::write_text(*pane_records / record_name("gone-ended", ended), owner_record_text(ended));
  // A record being written when its writer ended: not a piece of its own.
  test::write_text(*pane_records / (record_name("ended", ended) + ".tmp-0123456789ab"), "{");

  // With another instance reported, pieces without a record would be left alone, so whatever goes
  // here goes because of its records.
  cleanup_pane_artifacts(another_instance);

  auto left = nlohmann::json::parse(*test::read_text(extensions / "extension-enablement.json"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.piece);
    const std::string name = std::string("tasven-pane-") + c.piece;
    EXPECT_EQ(fs::exists(panes / c.piece), c.stays);
    // A piece that stays keeps all its records, even those of ended makers: "ended-and-running"
    // still has 2, "both-ended" has 0.
    EXPECT_EQ(piece_records(*pane_records, c.piece).size(), c.stays ? c.makers.size() : 0u);
    EXPECT_EQ(fs::exists(extensions / name), c.stays);
    EXPECT_EQ(left.contains(name), c.stays);
    EXPECT_EQ(piece_records(extension_records, name).size(), c.stays ? c.makers.size() : 0u);
  }
  EXPECT_TRUE(left.contains("x"));
  EXPECT_TRUE(fs::exists(*pane_records / "gone-running"));
  EXPECT_TRUE(piece_records(*pane_records, "gone-ended").empty());

  // The probe's answer stays the same for the second clean-up; only the maker's end changes, and
  // that alone must release the remaining pieces.
  running.end();
  cleanup_pane_artifacts(another_instance);
  EXPECT_TRUE(fs::is_empty(panes));
  EXPECT_EQ(entries_of(extensions, [](const std::string& n) { return n != "extension-enablement.json"; }),
            std::vector<std::string>{});
  EXPECT_EQ(nlohmann::json::parse(*test::read_text(extensions / "extension-enablement.json")),
            nlohmann::json::parse(R"({"x": {"overrides": []}})"));
  // This includes "gone-running", which had no piece left and was kept only for its live maker.
  EXPECT_EQ(recorded_pieces(*pane_records), std::vector<std::string>{});
  EXPECT_EQ(recorded_pieces(extension_records), std::vector<std::string>{});
}

// Runs with the default probe on an empty home: the clean-up must not create the folders it looks
// into.
TEST(PaneCleanup, DoesNothingWhenThereIsNothingToRemove) {
  test::TempSandbox sandbox;
  cleanup_pane_artifacts();
  EXPECT_FALSE(fs::exists(sandbox.home() / ".gemini"));
  EXPECT_FALSE(fs::exists(sandbox.runtime() / "tasven-cli" / "panes"));
}

// The link carries our prefix and has no record, so it is removed as an unrecorded piece. A
// removal that descended through it would delete the user's files in "keep".
TEST(PaneCleanup, RemovesALinkedExtensionButNotWhatItPointsAt) {
  test::TempSandbox sandbox;
  fs::path keep = sandbox.home() / "keep";
  fs::create_directories(keep);
  test::write_text(keep / "precious", "x");
  fs::path extensions = sandbox.home() / ".gemini" / "extensions";
  fs::create_directories(extensions);
  fs::create_directory_symlink(keep, extensions / "tasven-pane-link");
  cleanup_pane_artifacts(no_other_instance);
  // symlink_status looks at the link itself. A plain exists() follows it and would also report
  // false for a link left behind with its target deleted.
  EXPECT_FALSE(fs::exists(fs::symlink_status(extensions / "tasven-pane-link")));
  EXPECT_TRUE(fs::exists(keep / "precious"));
}

}  // namespace
}  // namespace tasven::mcp
