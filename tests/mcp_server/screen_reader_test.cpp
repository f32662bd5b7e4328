// The pane tools read a pane's output in the screen reader program: what it plays comes back
// as lines, and output that keeps the emulator busy for good costs the one reading, which
// then gives the output with its escape sequences removed.
#include "mcp_server/screen_reader.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/file_io.h"
#include "mcp_server/pane_ids.h"
#include "platform/spawn.h"
#include "support/control_text.h"
#include "support/stderr_capture.h"
#include "util/screen_play.h"

namespace tasven::mcp {
namespace {

using Lines = std::vector<std::string>;
using test::t;

// A repeat of the last character with none drawn yet: the emulator never returns from it.
const std::string kEndlessRepeat = t("␛[5b");

std::string request_for(const std::string& output) {
  std::string request;
  util::add_screen_size(request, 40, 5);
  util::add_screen_output(request, output);
  return request;
}

TEST(ScreenReader, ThePlayedOutputComesBackAsLines) {
  auto lists = read_screen(request_for(t("hello␛[1Cfrom␛[1Cfake␛[1Cllm\r\nWorking 1\rWorking 2")));
  ASSERT_TRUE(lists) << lists.error();
  EXPECT_EQ(*lists, (std::vector<Lines>{{"hello from fake llm", "Working 2"}}));
}

TEST(ScreenReader, OutputThatKeepsTheEmulatorBusyCostsOneReading) {
  const auto started = std::chrono::steady_clock::now();
  auto lists = read_screen(request_for(kEndlessRepeat + "x"), std::chrono::milliseconds(300));
  ASSERT_FALSE(lists);
  EXPECT_NE(lists.error().find("still running after its time"), std::string::npos) << lists.error();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  // The pane tools then read the output without its layout: nothing it printed is lost.
  test::StderrCapture capture;
  const KeptOutput kept{{kEndlessRepeat + "hello\r\r\n", t("␛[1;32mdo␇ne\x0f␛[0m\tnow\r\n")}, 0, {}};
  const auto shown = shown_lines_around(kept, 1, std::chrono::milliseconds(300));
  const std::string log = capture.finish();
  EXPECT_EQ(shown.before, (Lines{"hello"}));
  EXPECT_EQ(shown.after, (Lines{"hello", "done\tnow"}));
  EXPECT_NE(log.find("[pane-tools] the screen reader failed (still running after its time)"), std::string::npos)
      << log;
}

TEST(ScreenReader, AReaderLeftToItselfEndsWithinItsOwnLimit) {
  // A reader kept busy by its output ran on at a whole core once nobody waited for it.
  auto program = screen_reader_program();
  ASSERT_TRUE(program) << program.error();
  auto child = platform::spawn_process({.argv = {program->string()}, .in = platform::Stdio::Pipe});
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

}  // namespace
}  // namespace tasven::mcp
