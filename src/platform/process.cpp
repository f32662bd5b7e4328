/*
 * Answers questions about processes from /proc and signal 0, and sets this process's own limits.
 * read_process_stat is the base: stamps, ancestry and the search for another running copy all take
 * their name, parent, state or start time from it. A process id alone can be reused, so a stamp
 * pairs it with the start time and the boot id, and stamped_process_runs compares these later.
 */
#include "platform/process.h"

#include <dirent.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/os_error.h"
#include "util/file_text.h"

namespace tasven::platform {

bool process_alive(int64_t pid) {
  // To kill(), 0 and negative ids mean process groups, and a larger value would not survive the
  // cast to pid_t.
  if (pid < 1 || pid > INT_MAX) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;  // exists, but belongs to someone else
}

namespace {

// The executable behind /proc/<pid>/exe: the file (device and inode), and the path the kernel names, without the
// " (deleted)" it adds once that file was replaced or removed.
struct Executable {
  // An ino of 0 means that stat failed, an empty path that readlink gave nothing usable; one of
  // the two is enough for a result.
  dev_t dev = 0;
  ino_t ino = 0;
  std::string path;
};

std::optional<Executable> executable_of(int64_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  Executable exe;
  struct stat st {};
  if (::stat(link.c_str(), &st) == 0) {
    exe.dev = st.st_dev;
    exe.ino = st.st_ino;
  }
  char buf[PATH_MAX + 16];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // A result that fills the buffer may have been cut short, so it is not used.
  if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
    exe.path.assign(buf, static_cast<size_t>(n));
    static constexpr std::string_view kDeleted = " (deleted)";
    if (exe.path.ends_with(kDeleted)) exe.path.resize(exe.path.size() - kDeleted.size());
  }
  if (exe.ino == 0 && exe.path.empty()) return std::nullopt;
  return exe;
}

bool valid_pid(int64_t pid) { return pid >= 1 && pid <= INT_MAX; }

}  // namespace

bool processes_run_same_program(int64_t pid, int64_t other_pid) {
  if (!valid_pid(pid) || !valid_pid(other_pid)) return false;
  auto a = executable_of(pid);
  auto b = executable_of(other_pid);
  if (!a || !b) return false;
  if (a->ino != 0 && a->dev == b->dev && a->ino == b->ino) return true;
  // Catches a program replaced on disk while it ran: the old process and a new one have different
  // inodes, but the same path once " (deleted)" is removed.
  return !a->path.empty() && a->path == b->path;
}

bool process_runs_this_program(int64_t pid) {
  if (!valid_pid(pid)) return false;
  const std::string dir = "/proc/" + std::to_string(pid);
  struct stat st {};
  // /proc/<pid> belongs to the process's effective user.
  if (::stat(dir.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  return processes_run_same_program(pid, ::getpid());
}

namespace {

std::optional<std::string> first_line_of(const std::string& path) {
  util::FileText file = util::read_file_text(path);
  if (!file.text) return std::nullopt;
  std::string line = file.text->substr(0, file.text->find('\n'));
  if (line.empty()) return std::nullopt;
  return line;
}

const std::string& boot_id() {
  // Read once, as it can't change while this process runs. If it can't be read it stays empty, and
  // stamped_process_runs then goes by the process id alone.
  static const std::string id = first_line_of("/proc/sys/kernel/random/boot_id").value_or("");
  return id;
}

}  // namespace

std::optional<ProcessStat> read_process_stat(int64_t pid) {
  auto line = first_line_of("/proc/" + std::to_string(pid) + "/stat");
  if (!line) return std::nullopt;
  // "pid (comm) state ppid pgrp session ... starttime ...": the name may hold anything, so
  // the fields are counted from the last ')'.
  size_t open = line->find('(');
  // For "7 (a) b) S 1 ..." the first '(' and the last ')' give the name "a) b", and the fields
  // start at " S 1".
  size_t close = line->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  ProcessStat out;
  out.comm = line->substr(open + 1, close - open - 1);
  std::string_view rest = std::string_view(*line).substr(close + 1);
  std::string_view field;
  auto number = [&](auto& into) {
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), into);
    // The whole field has to be a number that fits; trailing characters count as a failure.
    return ec == std::errc() && end == field.data() + field.size();
  };
  // Fields 3 (the state) to 22 (the start), one space apart.
  for (int n = 3; n <= 22; ++n) {
    // With nothing but spaces left, find_first_not_of gives npos; min limits the cut to what is
    // there, and the next line ends the parse.
    rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
    if (rest.empty()) return std::nullopt;
    field = rest.substr(0, rest.find(' '));
    rest.remove_prefix(field.size());
    if (n == 3) out.state = field[0];
    if (n == 4 && !number(out.parent)) return std::nullopt;
    if (n == 6 && !number(out.session)) return std::nullopt;
    if (n == 22) return number(out.start_ticks) ? std::optional(out) : std::nullopt;
  }
  return std::nullopt;
}

std::optional<ProcessStamp> process_stamp(int64_t pid) {
  if (!valid_pid(pid)) return std::nullopt;
  auto stat = read_process_stat(pid);
  // A zombie has ended; only its exit status waits for its parent.
  if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
  return ProcessStamp{pid, stat->start_ticks, boot_id()};
}

ProcessStamp own_process_stamp() {
  const int64_t pid = ::getpid();
  // A start of 0 marks it as unknown, which stamped_process_runs handles.
  return process_stamp(pid).value_or(ProcessStamp{pid, 0, boot_id()});
}

bool stamped_process_runs(const ProcessStamp& stamp) {
  // Without a start time or boot id to compare, an existing process with that id has to do, and
  // here a zombie counts as running too.
  if (stamp.start_ticks == 0 || stamp.boot_id.empty() || boot_id().empty()) return process_alive(stamp.pid);
  // Start times count from boot, so values from different boots can't be compared.
  if (stamp.boot_id != boot_id()) return false;
  auto now = process_stamp(stamp.pid);
  // If the stamp says 5000 and the process with that id now started at 90000, the id was reused
  // and the stamped process is gone.
  return now && now->start_ticks == stamp.start_ticks;
}

std::vector<ProcessLink> process_ancestry(int64_t pid, size_t limit) {
  std::vector<ProcessLink> line;
  // The walk ends by itself at the top, where the parent is 0 and so not a valid id.
  while (line.size() < limit && valid_pid(pid)) {
    auto stat = read_process_stat(pid);
    // A parent starts before its child: a later start is another process that took the id of
    // a parent that has ended.
    if (!stat || (!line.empty() && stat->start_ticks > line.back().start_ticks)) break;
    line.push_back(ProcessLink{pid, std::move(stat->comm), stat->start_ticks});
    pid = stat->parent;
  }
  return line;
}

bool another_process_runs_this_program() {
  const int64_t self = ::getpid();
  // Left empty when it can't be read; the search below then compares executables only, so that an
  // empty name matches nothing.
  const std::string own_name = read_process_stat(self).value_or(ProcessStat{}).comm;
  DIR* proc = ::opendir("/proc");
  if (!proc) return true;  // nothing can be known: another may run
  bool found = false;
  while (!found) {
    dirent* entry = ::readdir(proc);
    if (!entry) break;
    int64_t pid = 0;
    auto [end, ec] = std::from_chars(entry->d_name, entry->d_name + std::strlen(entry->d_name), pid);
    // Skips entries such as "self" or "meminfo" that are not wholly a number, and this process
    // itself.
    if (ec != std::errc() || *end != '\0' || pid == self) continue;
    struct stat st {};
    // A process may end between readdir and here; the failed call then just passes over it.
    if (::fstatat(::dirfd(proc), entry->d_name, &st, 0) != 0 || st.st_uid != ::geteuid()) continue;
    auto stat = read_process_stat(pid);
    if (!stat || stat->state == 'Z' || stat->state == 'X') continue;
    // Either sign is enough: the same kernel name, even from a different file, or the same
    // executable under another name.
    found = (!own_name.empty() && stat->comm == own_name) || processes_run_same_program(pid, self);
  }
  ::closedir(proc);
  return found;
}

Status raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("getrlimit(RLIMIT_NOFILE): " + last_os_error());
  if (limit.rlim_cur == limit.rlim_max) return Status::success();
  // Raising the soft limit as far as the hard one needs no privilege.
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return fail("setrlimit(RLIMIT_NOFILE): " + last_os_error());
  return Status::success();
}

// Setting the threshold also turns off glibc's habit of raising it as large blocks are freed.
// Blocks from 1 MiB (1 << 20) that the heap's free space can't serve get their own mapping, which
// goes back to the system on free. Only the file limit decides the returned status.
Status set_up_process_resources() {
  ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
  return raise_open_file_limit();
}

}  // namespace tasven::platform
