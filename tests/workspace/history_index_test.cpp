// The history index between scans: after each kind of change in the stores, a scan that
// catches up from inotify events answers what a scan listing everything anew answers.
#include "workspace/history_index.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "store_files.h"
#include "support/temp_env.h"
#include "workspace/history_scan.h"

namespace tasven::workspace {
namespace {

namespace fs = std::filesystem;
using test::claude_line;
using test::put_file;
using test::set_mtime_ms;

// Path, time and stamp of each candidate, one line each.
std::string describe(const std::vector<HistoryCandidate>& list) {
  std::ostringstream out;
  for (const auto& c : list) {
    out << c.tool << ' ' << c.path << ' ' << c.mtime.tv_sec << '.' << c.mtime.tv_nsec;
    if (c.stamp) out << " ino " << c.stamp->ino << " size " << c.stamp->size << " ctime " << c.stamp->ctime.tv_sec << '.' << c.stamp->ctime.tv_nsec;
    out << '\n';
  }
  return out.str();
}

void write_in_place(const fs::path& path, const std::string& content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, content.data(), content.size(), 0), static_cast<ssize_t>(content.size()));
  ::close(fd);
}

class HistoryIndexTest : public ::testing::Test {
 protected:
  test::TempSandbox sandbox;
  fs::path home = sandbox.home();
  fs::path projects = home / ".claude/projects";
  fs::path outside = sandbox.root() / "outside";

  fs::path put(const fs::path& path, int64_t mtime_ms, const std::string& text = "q") {
    return put_file(path, claude_line("user", text + " " + path.filename().string()), mtime_ms);
  }

  // More files in p1 than a scan keeps, a few elsewhere.
  void fill() {
    for (int i = 0; i < 40; ++i) put(projects / "p1" / ("f" + std::to_string(i) + ".jsonl"), 100'000 + i * 1000);
    for (int i = 0; i < 5; ++i) put(projects / "p2" / ("g" + std::to_string(i) + ".jsonl"), 120'500 + i * 1000);
    put(home / ".codex/sessions/2025/01/02/rollout.jsonl", 130'000);
    put(home / ".hermes/sessions/session_1.json", 131'000);
    put(projects / "top.jsonl", 99'000);
  }

  // What a scan that lists everything anew finds and reads.
  std::vector<HistoryCandidate> fresh_candidates() { return HistoryIndex({.watch = false}).collect(home); }
  std::vector<SavedSession> fresh_scan() {
    auto candidates = fresh_candidates();
    for (auto& c : candidates) c.stamp.reset();  // read, and leave the kept records alone
    auto list = read_candidates(candidates, home);
    merge_by_saved_at(list);
    return list;
  }

  struct Step {
    const char* change;
    std::function<void()> make;
  };
  // Changes made one after the other.
  std::vector<Step> steps() {
    return {
        {"nothing", [] {}},
        {"a new file", [&] { put(projects / "p2/new.jsonl", 200'000); }},
        {"a file rewritten in place, same size and time",
         [&] {
           write_in_place(projects / "p1/f39.jsonl", claude_line("user", "Q f39.jsonl"));
           set_mtime_ms(projects / "p1/f39.jsonl", 139'000);
         }},
        {"an old file made the newest", [&] { set_mtime_ms(projects / "p1/f0.jsonl", 300'000); }},
        {"one of the newest made old", [&] { set_mtime_ms(projects / "p1/f38.jsonl", 1000); }},
        {"one of the newest removed", [&] { fs::remove(projects / "p1/f37.jsonl"); }},
        {"a file grown by an open writer",
         [&] {
           std::ofstream(projects / "p1/f36.jsonl", std::ios::app) << claude_line("assistant", "more");
         }},
        {"a file renamed out of the store", [&] {
           fs::create_directories(outside);
           fs::rename(projects / "p1/f35.jsonl", outside / "f35.jsonl");
         }},
        {"a file renamed in", [&] { fs::rename(outside / "f35.jsonl", projects / "p2/back.jsonl"); }},
        {"a file renamed to a name that does not count",
         [&] { fs::rename(projects / "p1/f34.jsonl", projects / "p1/f34.jsonl.bak"); }},
        {"a file written aside, then renamed over one",
         [&] {
           put(projects / "p1/f33.tmp", 310'000, "replaced");
           fs::rename(projects / "p1/f33.tmp", projects / "p1/f33.jsonl");
         }},
        {"a new project folder", [&] { put(projects / "p3/h.jsonl", 320'000); }},
        {"a project folder moved in with files",
         [&] {
           put(outside / "p4/a.jsonl", 330'000);
           put(outside / "p4/b.jsonl", 5000);
           fs::rename(outside / "p4", projects / "p4");
         }},
        {"a file too deep (not listed)", [&] { put(projects / "p4/deeper/x.jsonl", 400'000); }},
        {"a project folder removed", [&] { fs::remove_all(projects / "p2"); }},
        {"a project folder renamed", [&] { fs::rename(projects / "p3", projects / "p5"); }},
        {"a project folder replaced by another of the same name",
         [&] {
           put(outside / "p5/other.jsonl", 340'000);
           fs::rename(projects / "p5", outside / "old-p5");
           fs::rename(outside / "p5", projects / "p5");
         }},
        {"a file in the folder that replaced it", [&] { put(projects / "p5/later.jsonl", 345'000); }},
        {"a file in a new folder of a deep store", [&] { put(home / ".codex/sessions/2025/02/03/r.jsonl", 350'000); }},
        {"a Hermes session", [&] { put_file(home / ".hermes/sessions/session_2.json", R"({"messages":[]})", 360'000); }},
        {"the store folder removed", [&] { fs::remove_all(projects); }},
        {"the store folder made again", [&] { put(projects / "p1/again.jsonl", 370'000); }},
        {"the store folder replaced by a link",
         [&] {
           put(outside / "linked/p/l.jsonl", 380'000);
           fs::rename(projects, outside / "old-projects");
           fs::create_directory_symlink(outside / "linked", projects);
         }},
        {"a file in the linked store folder", [&] { put(outside / "linked/p/m.jsonl", 390'000); }},
        {"the link pointed elsewhere",
         [&] {
           fs::remove(projects);
           fs::create_directory_symlink(outside / "old-projects", projects);
         }},
    };
  }
};

TEST_F(HistoryIndexTest, AScanAfterEachChangeAnswersAsAFreshScan) {
  fill();
  scan_native_sessions(home);
  for (const Step& step : steps()) {
    SCOPED_TRACE(step.change);
    step.make();
    auto got = scan_native_sessions(home);
    HistoryIndex::Work work = history_index().last_work();
    EXPECT_EQ(to_json(got).dump(1), to_json(fresh_scan()).dump(1));
    EXPECT_EQ(describe(collect_candidates(home)), describe(fresh_candidates()));
    EXPECT_FALSE(work.lost_events);
    if (std::string_view(step.change) == "nothing") {
      // Nothing to list again: the thousands of files of a large store cost nothing.
      EXPECT_EQ(work.folders_listed, 0u);
      EXPECT_EQ(work.files_examined, 0u);
    }
  }
  // A change touches only its own folder.
  put(projects / "p1/last.jsonl", 500'000);
  collect_candidates(home);
  EXPECT_EQ(history_index().last_work().folders_listed, 1u);
  EXPECT_EQ(history_index().last_work().files_examined, 1u);
}

// A folder keeps only its newest few files; when one of them goes or grows old, the next
// one must be found among files no event spoke of.
TEST_F(HistoryIndexTest, AFolderFindsItsNextNewestWhenOneOfItsNewestGoes) {
  struct Case {
    const char* change;
    std::function<void(const fs::path& folder)> make;
  };
  const Case cases[] = {
      {"the newest made old", [](const fs::path& d) { set_mtime_ms(d / "f5.jsonl", 500); }},
      {"the newest removed", [](const fs::path& d) { fs::remove(d / "f5.jsonl"); }},
      {"the newest renamed to a name that does not count",
       [](const fs::path& d) { fs::rename(d / "f5.jsonl", d / "f5.old"); }},
      {"the last kept made older", [](const fs::path& d) { set_mtime_ms(d / "f3.jsonl", 3500); }},
      {"the last kept made newer", [](const fs::path& d) { set_mtime_ms(d / "f3.jsonl", 9000); }},
      {"one not kept made the newest", [](const fs::path& d) { set_mtime_ms(d / "f0.jsonl", 9000); }},
      {"one not kept removed", [](const fs::path& d) { fs::remove(d / "f1.jsonl"); }},
      {"one not kept made newer, still not kept", [](const fs::path& d) { set_mtime_ms(d / "f0.jsonl", 2500); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.change);
    fs::remove_all(projects);
    for (int i = 0; i < 6; ++i) put(projects / "p" / ("f" + std::to_string(i) + ".jsonl"), 1000 + i * 1000);
    HistoryIndex index({.limit = 3});
    index.collect(home);
    c.make(projects / "p");
    EXPECT_EQ(describe(index.collect(home)), describe(HistoryIndex({.limit = 3, .watch = false}).collect(home)));
  }
}

// Folders past the watch limit are listed in full at every scan, so changes there are seen.
TEST_F(HistoryIndexTest, FoldersWithoutAWatchAreListedAtEveryScan) {
  fill();
  HistoryIndex index({.max_watches = 2});
  index.collect(home);
  index.collect(home);
  // Of the eight folders (the Claude store folder, p1, p2; the Hermes one; the Codex one and
  // three below it) two have a watch.
  EXPECT_EQ(index.last_work().folders_listed, 6u);
  for (const Step& step : steps()) {
    SCOPED_TRACE(step.change);
    step.make();
    EXPECT_EQ(describe(index.collect(home)), describe(fresh_candidates()));
  }
}

// When the kernel drops events (the queue is full) everything is listed anew.
TEST_F(HistoryIndexTest, LostEventsListEverythingAnew) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long queue_limit = 0;
  if (!(limit_file >> queue_limit) || queue_limit > 1'000'000) GTEST_SKIP() << "event queue too long to fill";
  fill();
  HistoryIndex index;
  index.collect(home);
  // Changes that alternate between two files are not merged into one event.
  const fs::path a = projects / "p2/g0.jsonl", b = projects / "p2/g1.jsonl";
  for (long i = 0; i <= queue_limit; ++i) set_mtime_ms(i % 2 ? a : b, 50'000 + i % 2);
  // Nothing would tell of this one.
  put(projects / "p1/unheard.jsonl", 900'000);
  auto got = index.collect(home);
  EXPECT_TRUE(index.last_work().lost_events);
  EXPECT_EQ(describe(got), describe(fresh_candidates()));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(fs::path(got[0].path).filename(), "unheard.jsonl");
  // Watching again afterwards.
  put(projects / "p1/heard.jsonl", 910'000);
  got = index.collect(home);
  EXPECT_FALSE(index.last_work().lost_events);
  EXPECT_EQ(index.last_work().files_examined, 1u);
  EXPECT_EQ(fs::path(got[0].path).filename(), "heard.jsonl");
}

}  // namespace
}  // namespace tasven::workspace
