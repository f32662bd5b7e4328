// Whose report counts for a pane: the rule over the sender's line of descent, and the kernel's
// word on a real connection.
#include "hook_server/report_sender.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "hooks/loopback_client.h"
#include "platform/spawn.h"
#include "platform/unique_fd.h"
#include "support/waiting_child.h"

namespace tasven::hooks {
namespace {

using platform::ProcessLink;

constexpr int64_t kPane = 100;
constexpr uint64_t kPaneStart = 5000;
const platform::ProcessStamp kProgram{kPane, kPaneStart, "boot"};

// A line of descent from names, the sender first; "PANE" is the pane's program, the rest get
// ids of their own, each started after its parent.
std::vector<ProcessLink> line_of(std::vector<std::string> names) {
  std::vector<ProcessLink> line;
  int64_t pid = 1000;
  uint64_t start = 9000;
  for (auto& name : names) {
    if (name == "PANE")
      line.push_back({kPane, "claude", kPaneStart});
    else
      line.push_back({pid++, std::move(name), start});
    start -= 10;
  }
  return line;
}

TEST(ReportSender, OnlyThePanesOwnAgentMayReport) {
  const struct {
    const char* name;
    std::vector<ProcessLink> line;
    bool counts;
  } cases[] = {
      {"Claude Code runs the forwarder through sh -c", line_of({"python3", "sh", "PANE"}), true},
      {"a runner that starts the forwarder without a shell", line_of({"python3", "PANE"}), true},
      {"the pane's program itself", line_of({"PANE", "tasven-cli"}), true},
      {"Codex's native program below its launcher", line_of({"python3", "sh", "codex", "PANE"}), true},
      {"Gemini CLI started again below itself", line_of({"python3", "dash", "node", "PANE"}), true},
      {"a script the agent ran through its tool's shell", line_of({"python3", "bash", "sh", "PANE"}), true},
      {"an agent started by the agent's tool shell (claude -c)",
       line_of({"python3", "sh", "claude", "bash", "PANE"}), false},
      {"an agent started by a shell that ran it in its own place (exec)",
       line_of({"python3", "sh", "claude", "codex", "PANE"}), false},
      {"an agent started inside Gemini CLI's tool shell",
       line_of({"python3", "sh", "gemini", "bash", "node", "PANE"}), false},
      {"a process of the user outside the pane", line_of({"python3", "bash", "tmux: server", "systemd"}), false},
      {"no line at all (the sender ended)", {}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(sent_by_pane_agent(c.line, kProgram), c.counts) << c.name;

  // The pane's id, taken by another process once the pane's program ended: not the pane.
  auto reused = line_of({"python3", "sh", "PANE"});
  reused[2].start_ticks = kPaneStart + 1;
  EXPECT_FALSE(sent_by_pane_agent(reused, kProgram));
}

TEST(ReportSender, TheKernelNamesTheSenderOfARealConnection) {
  test::WaitingChild other;
  ASSERT_GT(other.pid, 0);
  test::LoopbackListener listener;
  const platform::ProcessStamp self = platform::own_process_stamp();
  // This process standing for the pane's program, and a child of it: both count.
  platform::UniqueFd own(test::connect_loopback_raw(listener.port(), 10));
  platform::UniqueFd served_own(listener.accept());
  EXPECT_TRUE(check_report_sender(served_own.get(), self));
  const uint16_t port = listener.port();
  test::WaitingChild child([port] { return test::connect_loopback_raw(port, 10) >= 0; });
  ASSERT_GT(child.pid, 0);
  platform::UniqueFd served_child(listener.accept());
  EXPECT_TRUE(check_report_sender(served_child.get(), self));

  // With another process as the pane's program (made before any connection, so it holds none
  // of them), this one is outside the pane.
  auto pane = platform::process_stamp(other.pid);
  ASSERT_TRUE(pane);
  Status refused = check_report_sender(served_own.get(), *pane);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "sent by no process of the pane's program (pid " + std::to_string(other.pid) + ")");
  // Nor once the pane's program has ended (its id may be another process's by then).
  auto ended = self;
  ++ended.start_ticks;
  refused = check_report_sender(served_own.get(), ended);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "the pane's program (pid " + std::to_string(::getpid()) + ") has ended");
}

}  // namespace
}  // namespace tasven::hooks
