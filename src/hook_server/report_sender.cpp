/*
 * Turns a connection's descriptor into a yes or a refusal text. check_report_sender asks the
 * kernel for the far end's user and socket inode, holders_in_program_tree finds the processes
 * below the pane's program that hold that inode, and sent_by_pane_agent judges the ancestry of
 * each. Nothing is kept between calls, and the first failed step ends the check with its own
 * reason.
 */
#include "hook_server/report_sender.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "platform/socket_holders.h"
#include "platform/socket_owner.h"

namespace tasven::hooks {

namespace {

// Deeper than any agent's tree; a line is read up to here and no further.
constexpr size_t kLineLimit = 64;
// More processes than an agent's tree holds; the search for the sender stops there.
constexpr size_t kTreeLimit = 4096;

bool is_program(const platform::ProcessLink& link, const platform::ProcessStamp& program) {
  // With start_ticks 0 in `program` the id alone decides; otherwise a later process that was given
  // the same id does not match.
  return link.pid == program.pid && (program.start_ticks == 0 || link.start_ticks == program.start_ticks);
}

std::string described(const std::vector<platform::ProcessLink>& line) {
  if (line.empty()) return "a process that has ended";
  return "pid " + std::to_string(line.front().pid) + " (" + line.front().comm + ")";
}

}  // namespace

bool is_shell_name(std::string_view comm) {
  static constexpr std::string_view kShells[] = {"sh", "bash", "dash", "zsh", "ksh", "mksh", "fish", "busybox"};
  return std::find(std::begin(kShells), std::end(kShells), comm) != std::end(kShells);
}

bool sent_by_pane_agent(const std::vector<platform::ProcessLink>& line, const platform::ProcessStamp& program) {
  auto pane = std::find_if(line.begin(), line.end(), [&](const auto& link) { return is_program(link, program); });
  if (pane == line.end()) return false;
  if (pane == line.begin()) return true;
  // The sender at index 0 is passed over whatever its name. For hook, sh, native, launcher (the
  // pane's program) `pane` is index 3 and `runner` stops at 2, a distance of 1, which passes; one
  // more process between them makes 2 and is refused.
  auto runner = line.begin() + 1;
  while (runner < pane && is_shell_name(runner->comm)) ++runner;
  return pane - runner <= 1;
}

Expected<std::vector<int64_t>> holders_in_program_tree(uint64_t inode, const platform::ProcessStamp& program) {
  auto running = platform::process_stamp(program.pid);
  if (!running || !is_program({running->pid, "", running->start_ticks}, program))
    return fail("the pane's program (pid " + std::to_string(program.pid) + ") has ended");
  return platform::processes_holding_socket(inode, platform::process_tree(program.pid, kTreeLimit));
}

Status check_report_sender(int fd, const platform::ProcessStamp& program) {
  auto peer = platform::tcp_peer(fd);
  if (!peer) return fail("no sender: " + peer.error());
  if (peer->uid != ::geteuid()) return fail("sent by user " + std::to_string(peer->uid));
  // A sender outside the pane's tree is refused whoever it is.
  const auto holders = holders_in_program_tree(peer->inode, program);
  if (!holders) return fail(holders.error());
  // An empty list needs its own refusal: the loop below would run zero times and end in success.
  if (holders->empty())
    return fail("sent by no process of the pane's program (pid " + std::to_string(program.pid) + ")");
  for (int64_t pid : *holders) {
    auto line = platform::process_ancestry(pid, kLineLimit);
    if (!sent_by_pane_agent(line, program))
      return fail("sent by " + described(line) + ", not by the pane's own agent (pane program pid " +
                  std::to_string(program.pid) + ")");
  }
  return Status::success();
}

}  // namespace tasven::hooks
