// The pane tools read a pane's output in the screen reader program: what it plays comes back
// as lines, and output that keeps the emulator busy for good costs the one reading, which
// then gives the output with its escape sequences removed.
#include "mcp_server/screen_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>

#include "core/file_io.h"
#include "mcp_server/pane_ids.h"
#include "platform/spawn.h"
#include "support/control_text.h"
#include "support/other_user.h"
#include "support/stderr_capture.h"
#include "support/temp_env.h"
#include "util/screen_play.h"

namespace tasven::mcp {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;
using test::t;

// A repeat of the last character with none drawn yet: the emulator never returns from it.
const std::string kEndlessRepeat = t("␛[5b");

// The reader the program runs, beside the test program as beside the program.
ScreenReader beside(screen_reader_beside_program());

std::string request_for(const std::string& output) {
  std::string request;
  util::add_screen_size(request, 40, 5);
  util::add_screen_output(request, output);
  return request;
}

TEST(ScreenReader, ThePlayedOutputComesBackAsLines) {
  auto lists = read_screen(beside.program, request_for(t("hello␛[1Cfrom␛[1Cfake␛[1Cllm\r\nWorking 1\rWorking 2")));
  ASSERT_TRUE(lists) << lists.error();
  EXPECT_EQ(*lists, (std::vector<Lines>{{"hello from fake llm", "Working 2"}}));
}

TEST(ScreenReader, OutputThatKeepsTheEmulatorBusyCostsOneReading) {
  const auto started = std::chrono::steady_clock::now();
  auto lists = read_screen(beside.program, request_for(kEndlessRepeat + "x"), std::chrono::milliseconds(300));
  ASSERT_FALSE(lists);
  EXPECT_NE(lists.error().find("still running after its time"), std::string::npos) << lists.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // The pane tools then read the output without its layout: nothing it printed is lost.
  test::StderrCapture capture;
  const KeptOutput kept{{kEndlessRepeat + "hello\r\r\n", t("␛[1;32mdo␇ne\x0f␛[0m\tnow\r\n")}, 0, {}};
  const auto shown = shown_lines_around(kept, 1, beside, std::chrono::milliseconds(300));
  const std::string log = capture.finish();
  EXPECT_EQ(shown.before, (Lines{"hello"}));
  EXPECT_EQ(shown.after, (Lines{"hello", "done\tnow"}));
  EXPECT_NE(log.find("[pane-tools] the screen reader failed (still running after its time (300 ms))"),
            std::string::npos)
      << log;
}

TEST(ScreenReader, AReaderLeftToItselfEndsWithinItsOwnLimit) {
  // A reader kept busy by its output ran on at a whole core once nobody waited for it.
  const fs::path program = screen_reader_beside_program();
  auto child = platform::spawn_process({.argv = {program.string()}, .in = platform::Stdio::Pipe});
  ASSERT_TRUE(child) << child.error();
  const std::string request = request_for(kEndlessRepeat + "x");
  ASSERT_TRUE(core::write_all(child->in_fd, request));
  ::close(child->in_fd);
  const auto started = std::chrono::steady_clock::now();
  int status = 0;
  pid_t ended = 0;
  while (ended == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(60)) {
    ended = ::waitpid(child->pid, &status, WNOHANG);
    if (ended == 0) ::usleep(10000);
  }
  if (ended != child->pid) {
    ::kill(child->pid, SIGKILL);
    ::waitpid(child->pid, nullptr, 0);
  }
  ASSERT_EQ(ended, child->pid) << "the reader still ran after 60 s";
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGALRM);
}

// Copies `from` to `to` with `mode`, owned by `uid` (and its group `gid`).
void place_program(const fs::path& from, const fs::path& to, uid_t uid, gid_t gid, mode_t mode = 0755) {
  fs::copy_file(from, to);
  ASSERT_EQ(::chown(to.c_str(), uid, gid), 0);
  ASSERT_EQ(::chmod(to.c_str(), mode), 0);
}

size_t runs_recorded(const fs::path& runs) { return test::read_text(runs).value_or("").size() / 4; }

// A reading runs the reader that was checked, and a reader that has changed since is opened and
// checked again: a new file of ours runs, one that has become another user's does not.
TEST(ScreenReader, AReaderThatChangedIsCheckedAgainBeforeItRuns) {
  test::TempSandbox sandbox;
  const fs::path runs = sandbox.root() / "runs";
  test::ScopedEnv counted("TASVEN_FOREIGN_READER_RUNS", runs.string());
  const fs::path path = sandbox.root() / "tasven-screen-reader";
  place_program(screen_reader_beside_program(), path, ::geteuid(), ::getegid());
  ScreenReaderProgram reader(path);
  const std::string request = request_for("hello");
  auto first = read_screen(reader, request);
  ASSERT_TRUE(first) << first.error();

  place_program(TASVEN_FOREIGN_READER, sandbox.root() / "next", ::geteuid(), ::getegid());
  fs::rename(sandbox.root() / "next", path);
  auto second = read_screen(reader, request);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "exited with status 2");
  EXPECT_EQ(runs_recorded(runs), 1u);

  if (::geteuid() != 0) return;  // another user cannot be played
  ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
  auto third = read_screen(reader, request);
  ASSERT_FALSE(third);
  EXPECT_EQ(third.error(), path.string() + " belongs to another user (uid 65534): not run");
  EXPECT_EQ(runs_recorded(runs), 1u);
}

// Fault: the reader's check looked at its folder, its real file and that file's folder, and the
// reader was started by its path again on every reading. Another user who could rename entries
// of a folder higher up (a group's shared folder: group-writable and setgid, not sticky) swapped
// a folder of their own holding their own reader into the path every 300 µs and had it run as
// the user in 89 of 300 readings; flipping a link on the way to the reader, in 31 of 300.
TEST(ScreenReader, AnotherUsersReaderNeverRunsHoweverThePathIsSwapped) {
  std::string why;
  auto nobody = test::other_user(why);
  if (!nobody) GTEST_SKIP() << why;
  test::TempSandbox sandbox;
  const fs::path root = sandbox.root();
  ASSERT_EQ(::chmod(root.c_str(), 0755), 0);  // the other user walks through it
  const fs::path runs = root / "runs";
  test::ScopedEnv counted("TASVEN_FOREIGN_READER_RUNS", runs.string());
  const fs::path ours = screen_reader_beside_program();
  const uid_t me = ::geteuid();
  const gid_t my_group = ::getegid();
  auto folder = [](const fs::path& p, uid_t uid, gid_t gid, mode_t mode) {
    fs::create_directories(p);
    ASSERT_EQ(::chown(p.c_str(), uid, gid), 0);
    ASSERT_EQ(::chmod(p.c_str(), mode), 0);
  };

  // The program's folder in a team folder the other user's group can write.
  const fs::path share = root / "share";
  folder(share, me, nobody->gid, 02775);
  folder(share / "proj", me, my_group, 0755);
  folder(share / "proj" / "build", me, my_group, 0755);
  place_program(ours, share / "proj" / "build" / "tasven-screen-reader", me, my_group);
  folder(share / "evil", nobody->uid, nobody->gid, 0755);
  folder(share / "evil" / "build", nobody->uid, nobody->gid, 0755);
  place_program(TASVEN_FOREIGN_READER, share / "evil" / "build" / "tasven-screen-reader", nobody->uid, nobody->gid);

  // The reader a link, through a folder of the other user, to a sound folder.
  folder(root / "sound", me, my_group, 0755);
  place_program(ours, root / "sound" / "tasven-screen-reader", me, my_group);
  const fs::path theirs = root / "theirs";
  folder(theirs / "evil", nobody->uid, nobody->gid, 0755);
  ASSERT_EQ(::chown(theirs.c_str(), nobody->uid, nobody->gid), 0);
  place_program(TASVEN_FOREIGN_READER, theirs / "evil" / "tasven-screen-reader", nobody->uid, nobody->gid);
  fs::create_directory_symlink(root / "sound", theirs / "link");
  ASSERT_EQ(::lchown((theirs / "link").c_str(), nobody->uid, nobody->gid), 0);
  folder(root / "build", me, my_group, 0755);
  fs::create_symlink(theirs / "link" / "tasven-screen-reader", root / "build" / "tasven-screen-reader");

  // Prepared before the children fork: they make system calls only.
  const std::string proj = (share / "proj").string(), evil = (share / "evil").string();
  const std::string link = (theirs / "link").string(), flip = (theirs / "flip").string();
  const std::string sound = (root / "sound").string(), evil_folder = (theirs / "evil").string();
  struct Case {
    const char* name;
    fs::path program;
    std::function<void()> step;
  } cases[] = {
      {"a folder on the way swapped", share / "proj" / "build" / "tasven-screen-reader",
       [&] { ::renameat2(AT_FDCWD, proj.c_str(), AT_FDCWD, evil.c_str(), RENAME_EXCHANGE); }},
      {"a link on the way flipped", root / "build" / "tasven-screen-reader",
       [&, at_sound = true]() mutable {
         ::symlink(at_sound ? evil_folder.c_str() : sound.c_str(), flip.c_str());
         ::rename(flip.c_str(), link.c_str());
         at_sound = !at_sound;
       }},
  };
  const std::string request = request_for("hello");
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScreenReaderProgram reader(c.program);
    test::LoopAs attacker(*nobody, c.step, std::chrono::microseconds(300));
    ASSERT_TRUE(attacker.running());
    std::map<std::string, int> outcomes;
    for (int i = 0; i < 300; ++i) {
      auto lists = read_screen(reader, request, std::chrono::seconds(5));
      ++outcomes[lists ? "answered" : lists.error()];
    }
    EXPECT_EQ(runs_recorded(runs), 0u) << "another user's reader ran as the user";
    for (const auto& [outcome, count] : outcomes) {
      SCOPED_TRACE(outcome);
      // Every reading was refused before anything ran: the readings fall back to the plain text.
      EXPECT_TRUE(outcome.ends_with(": not run")) << count << " times";
    }
  }
}

}  // namespace
}  // namespace tasven::mcp
