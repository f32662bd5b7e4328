// Skill files below ~/.claude/skills/pennox and the checks the personality test polls.
#include "core/skills.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "platform/os_error.h"
#include "support/dispatch_harness.h"
#include "support/temp_env.h"

namespace tasven::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using base::Answer;

// Runs the skill functions against a sandboxed home folder that is handed in as an argument, so a
// test can also pass no home at all. The fixture tests call a function and then look at the disk:
// the text at the expected place, or a count of files where nothing may have been written. The
// fixture's `home` and `skill` are computed from `sandbox`, so it has to stay declared before
// them. The last test goes through the command dispatcher with the harness's own sandbox, and its
// calls depend on their order: not installed, written, installed.
std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

class Skills : public ::testing::Test {
 protected:
  test::TempSandbox sandbox;
  fs::path home = sandbox.home();
  fs::path skill = home / ".claude" / "skills" / "pennox";

  // Every file below the home folder, for "nothing was written" checks.
  size_t files_in_home() const {
    size_t n = 0;
    // Each regular file adds 1 and a folder adds 0. The iterator does not descend into linked
    // folders, so a file carried out through such a link is not counted here; the link test looks
    // into the link's target as well.
    for (const auto& e : fs::recursive_directory_iterator(home)) n += e.is_regular_file();
    return n;
  }
};

TEST_F(Skills, WritesBelowThePennoxSkillCreatingFolders) {
  const struct {
    const char* rel;
    fs::path where;
  } cases[] = {
      {"SKILL.md", skill / "SKILL.md"},
      {"scripts/analyze.js", skill / "scripts" / "analyze.js"},
      {"personas/a/b/c.png", skill / "personas" / "a" / "b" / "c.png"},
      {"scripts\\win.js", skill / "scripts" / "win.js"},  // written with Windows separators
      {".lang", skill / ".lang"},                          // the interface's language marker
      {"a.b.c", skill / "a.b.c"},
  };
  // Files of earlier cases stay in place, so `scripts\win.js` lands in the `scripts` folder that
  // `scripts/analyze.js` has already created: an existing folder is no error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rel);
    Status s = write_skill_file(c.rel, bytes_of(std::string("content of ") + c.rel), home);
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(test::read_text(c.where), std::string("content of ") + c.rel);
  }
  ASSERT_TRUE(write_skill_file("SKILL.md", bytes_of("v2"), home));  // replaced
  EXPECT_EQ(test::read_text(skill / "SKILL.md"), "v2");
  std::vector<uint8_t> binary = {0, 255, 10, 13, 0};
  ASSERT_TRUE(write_skill_file("data.bin", binary, home));
  // The length 5 is needed because the content starts with a NUL; without it the expected string
  // would be empty.
  EXPECT_EQ(test::read_text(skill / "data.bin"), std::string("\0\xff\n\r\0", 5));
}

TEST_F(Skills, RefusesPathsThatCouldLeaveTheSkillFolderOrHoldControlCharacters) {
  // Two dots in a row are refused even inside a name: `a..b` fails here, while `a.b.c` is written
  // in the test above. The list holds `std::string` so that the entry with a NUL keeps all its 23
  // bytes; as a C string it would shrink to the valid name `ok.md`.
  for (const std::string& rel : std::vector<std::string>{"../x", "a/../../x", "a..b", "..", "/x", "\\x", "C:x", "c:/x", "a:b",
                          std::string("ok.md\0/../../../.bashrc", 23), "notes\n.md", "a\x1b[31m/x.md", "del\x7f"}) {
    SCOPED_TRACE(rel);
    Status s = write_skill_file(rel, bytes_of("x"), home);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Invalid relative path: " + rel);
  }
  EXPECT_EQ(files_in_home(), 0u);
  // The path is checked first: a refused path gets its own text even without a home folder.
  EXPECT_EQ(write_skill_file("../x", {}, std::nullopt).error(), "Invalid relative path: ../x");
  EXPECT_EQ(write_skill_file("x", {}, std::nullopt).error(), "No home directory");
}

// A link at the skill file's place was written through: the downloaded text replaced
// whatever file the link pointed at (~/.bashrc below).
TEST_F(Skills, ALinkAtTheDestinationIsReplacedNotWrittenThrough) {
  fs::create_directories(skill / "scripts");
  test::write_text(home / ".bashrc", "export PATH=$HOME/bin:$PATH\n");
  fs::create_symlink(home / ".bashrc", skill / "SKILL.md");
  // The target is resolved from the link's own folder: four steps up from `scripts` pass `pennox`,
  // `skills` and `.claude` and end in the home folder.
  fs::create_symlink("../../../../.bashrc", skill / "scripts" / "run.sh");  // relative
  fs::create_symlink(home / "not-yet", skill / "data.bin");                 // dangling
  for (const char* rel : {"SKILL.md", "scripts/run.sh", "data.bin"}) {
    SCOPED_TRACE(rel);
    ASSERT_TRUE(write_skill_file(rel, bytes_of(std::string("new ") + rel), home));
    // `symlink_status` looks at the link itself. Reading the text back is not enough, since a read
    // follows the link and would find the new text after a write through it too.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(skill / rel)));
    EXPECT_EQ(test::read_text(skill / rel), std::string("new ") + rel);
  }
  EXPECT_EQ(test::read_text(home / ".bashrc"), "export PATH=$HOME/bin:$PATH\n");
  // Writing through the dangling link would have created its target, so nothing of any kind may
  // exist there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(home / "not-yet")));
}

// A link in place of a folder between the skills root and the file carried the file out:
// `skills/pennox/sub` -> elsewhere put `sub/SKILL2.md` into elsewhere.
TEST_F(Skills, ALinkInPlaceOfAFolderBelowTheRootIsNotFollowed) {
  const fs::path elsewhere = sandbox.root() / "elsewhere";
  struct Case {
    const char* name;
    fs::path link;
    fs::path target;  // absolute, or relative to the link's folder
    const char* rel;
  };
  const Case cases[] = {
      {"the skill folder", skill, elsewhere, "SKILL.md"},
      {"a folder inside it", skill / "sub", elsewhere, "sub/SKILL2.md"},
      {"a deeper folder, relative link", skill / "a" / "b", "../../../../../elsewhere", "a/b/c/x.js"},
      {"a link to a missing folder", skill / "gone", elsewhere / "new", "gone/x.js"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `remove_all` deletes a link but not what it points at, so `elsewhere` is cleared separately.
    // Only the link's parent folder is created before the link, because the link has to take the
    // place of the folder itself.
    fs::remove_all(home / ".claude");
    fs::remove_all(elsewhere);
    fs::create_directories(elsewhere);
    fs::create_directories(c.link.parent_path());
    fs::create_directory_symlink(c.target, c.link);
    Status s = write_skill_file(c.rel, bytes_of("x"), home);
    ASSERT_FALSE(s);
    // The same error is expected whether the target exists or not: the link counts as something
    // that is not a folder, even when it points at the missing `elsewhere/new`.
    EXPECT_EQ(s.error(), "Failed to create skill dir: " + platform::os_error_text(ENOTDIR));
    // Unlike the file count, this also notices an empty folder created on the far side of the
    // link, such as `new` or `c`.
    EXPECT_TRUE(fs::is_empty(elsewhere));
    EXPECT_EQ(files_in_home(), 0u);
  }
  // The skills root itself may be a link, as a dotfiles checkout makes it.
  fs::remove_all(home / ".claude");
  fs::create_directories(home / ".claude");
  // Only `skills` is a link here; `pennox` and `scripts` do not exist yet and are created as real
  // folders inside `elsewhere`.
  fs::create_directory_symlink(elsewhere, home / ".claude" / "skills");
  ASSERT_TRUE(write_skill_file("scripts/a.js", bytes_of("a"), home));
  EXPECT_EQ(test::read_text(elsewhere / "pennox" / "scripts" / "a.js"), "a");
}

TEST_F(Skills, ReportsFolderAndWriteFailures) {
  // An empty path passes the path check and the folder step and fails only at the write, hence the
  // different error prefix from the blocked folder below.
  Status empty = write_skill_file("", bytes_of("x"), home);  // the skill folder itself
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().starts_with("Failed to write skill file: ")) << empty.error();

  fs::create_directories(skill);
  test::write_text(skill / "scripts", "a file where a folder is needed");
  Status blocked = write_skill_file("scripts/analyze.js", bytes_of("x"), home);
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("Failed to create skill dir: ")) << blocked.error();
}

TEST_F(Skills, ASkillIsInstalledWhenItsSkillFileExists) {
  fs::create_directories(home / ".claude" / "skills" / "empty");
  fs::create_directories(home / ".claude" / "skills" / "pennox");
  test::write_text(home / ".claude" / "skills" / "pennox" / "SKILL.md", "# skill");
  // A SKILL.md that a name with a separator would reach.
  fs::create_directories(home / ".claude" / "elsewhere");
  test::write_text(home / ".claude" / "elsewhere" / "SKILL.md", "");
  // The names `""` and `"."` would reach this file if they were simply joined to the skills
  // folder, as `"../elsewhere"` would reach the one above.
  test::write_text(home / ".claude" / "skills" / "SKILL.md", "");

  EXPECT_TRUE(check_skill_installed("pennox", home));
  EXPECT_FALSE(check_skill_installed("empty", home));
  EXPECT_FALSE(check_skill_installed("missing", home));
  EXPECT_FALSE(check_skill_installed("pennox", std::nullopt));
  // Each name has to be refused for its form, not for a missing file: `pennox/../pennox` leads to
  // the installed skill, and the 8-byte name with a NUL would read as `pennox` if it were cut
  // there.
  for (const std::string& name : std::vector<std::string>{"../elsewhere", "pennox/../pennox", "..", ".", "", "a\\b",
                           std::string("pennox\0x", 8)}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(check_skill_installed(name, home));
  }
}

TEST_F(Skills, TheReportCheckGivesExistenceAndWholeSeconds) {
  EXPECT_FALSE(check_pennox_report_exists(home));
  // 0 stands for a missing report, a missing home folder and times up to 1970 alike, so only the
  // existence check tells these apart.
  EXPECT_EQ(check_pennox_report_mtime(home), 0u);
  fs::path report = home / ".claude" / "usage-data" / "report.html";
  fs::create_directories(report.parent_path());
  test::write_text(report, "<html>");
  const struct {
    timespec when;
    uint64_t seconds;
  } cases[] = {
      {{1'700'000'000, 999'999'999}, 1'700'000'000},  // fractions are dropped
      {{0, 0}, 0},
      {{-5, 0}, 0},  // before 1970
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seconds);
    // `utimensat` takes the access time first and the modification time second. In the first case
    // 999,999,999 nanoseconds still give 1,700,000,000 and are not rounded up to the next second.
    timespec times[2] = {c.when, c.when};
    ASSERT_EQ(::utimensat(AT_FDCWD, report.c_str(), times, 0), 0);
    EXPECT_TRUE(check_pennox_report_exists(home));
    EXPECT_EQ(check_pennox_report_mtime(home), c.seconds);
  }
  EXPECT_FALSE(check_pennox_report_exists(std::nullopt));
  EXPECT_EQ(check_pennox_report_mtime(std::nullopt), 0u);
}

TEST(SkillCommands, AnswerThroughTheDispatcherFromTheHomeFolder) {
  test::DispatchHarness h;
  EXPECT_EQ(h.call("check_skill_installed", json{{"name", "pennox"}}), Answer::ok(false));
  // The bytes arrive as a JSON array of numbers; these four are the text `# hi` that is read back
  // below.
  EXPECT_EQ(h.call("write_skill_file", json{{"relPath", "SKILL.md"}, {"bytes", {35, 32, 104, 105}}}), Answer::ok());
  EXPECT_EQ(h.call("check_skill_installed", json{{"name", "pennox"}}), Answer::ok(true));
  EXPECT_EQ(test::read_text(h.sandbox().home() / ".claude/skills/pennox/SKILL.md"), "# hi");
  EXPECT_EQ(h.call("check_pennox_report_exists"), Answer::ok(false));
  EXPECT_EQ(h.call("check_pennox_report_mtime"), Answer::ok(0));
}

}  // namespace
}  // namespace tasven::core
