#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/expected.h"

namespace tasven::platform {

// Whether a process with this id exists. Only ids from 1 to INT_MAX are probed: 0 and
// negative values would address a whole process group, so they count as not running.
bool process_alive(int64_t pid);

// Whether the process with this id belongs to our user and runs the program this process
// runs (its executable file is ours). A pid is reused: after the program has ended, the
// same number may be any other process, of any user. Ids outside 1 to INT_MAX are no
// process, as above.
bool process_runs_this_program(int64_t pid);

// Whether two processes run the same program: the same executable file, or the file at the same path, where one of
// them still runs a copy that was replaced or removed since (the kernel names it with " (deleted)"). A rebuild or
// an update replaces the file under a running instance, which is still this program.
bool processes_run_same_program(int64_t pid, int64_t other_pid);

// The fields of /proc/<pid>/stat this program reads; none when there is no such process or
// its line cannot be read.
struct ProcessStat {
  std::string comm;          // the name, which may hold anything, spaces and ')' too
  char state = 0;            // field 3: 'R', 'S', 'Z' (ended, not yet reaped), ...
  int64_t parent = 0;        // field 4: 0 for the first process and the kernel's own
  int64_t session = 0;       // field 6
  uint64_t start_ticks = 0;  // field 22: clock ticks after the boot
};
std::optional<ProcessStat> read_process_stat(int64_t pid);

// What tells a process apart from every other process of this machine, also from a later one
// given the same id: its id, when it started (clock ticks after the boot, field 22 of
// /proc/<pid>/stat) and the boot it started in (/proc/sys/kernel/random/boot_id).
struct ProcessStamp {
  int64_t pid = 0;
  uint64_t start_ticks = 0;  // 0: not known
  std::string boot_id;       // empty: not known
  bool operator==(const ProcessStamp&) const = default;
};

// The stamp of the process with this id; none when there is no such process, or it has ended
// and waits to be reaped. The boot is left empty when the kernel does not say it.
std::optional<ProcessStamp> process_stamp(int64_t pid);

// This process's own stamp (read again in a child made by fork).
ProcessStamp own_process_stamp();

// Whether the process a stamp describes still runs. A stamp without its start or its boot is
// taken as running while any process has the id: a reused id then counts as running.
bool stamped_process_runs(const ProcessStamp& stamp);

// One process of a line of descent: its id, its name (/proc/<pid>/stat's, which the kernel
// takes from the file it runs: a script's own name, not its interpreter's) and its start.
struct ProcessLink {
  int64_t pid = 0;
  std::string comm;
  uint64_t start_ticks = 0;
  bool operator==(const ProcessLink&) const = default;
};

// The process `pid` and the processes it descends from, itself first, then its parent, and so
// on up to the first process; at most `limit` of them. Ends early where a process has gone
// (a parent that ended meanwhile); empty when `pid` itself is no process.
std::vector<ProcessLink> process_ancestry(int64_t pid, size_t limit);

// Whether another process of our user runs this program: the same executable (as
// processes_run_same_program says), or one of the same name, such as a copy elsewhere.
bool another_process_runs_this_program();

// Raises the soft limit on open descriptors to the hard limit. The common default soft
// limit of 1024 is a few hundred connections, terminals and files away; every server of
// the program caps its connections, and together they fit far below a typical hard limit.
// Fails with the failed call named; the limit then stays as it was.
Status raise_open_file_limit();

// The process-wide settings the program starts with: the descriptor limit above, and
// allocations of 1 MiB and more served by mappings of their own, which go back to the
// system when freed. Left to itself, the allocator raises that threshold after the first
// large free, and every thread's arena then keeps its own peak of freed megabytes: a batch
// of read_pane answers of 6 MB each left the resident size 137 MiB up where 60 MiB were
// ever in use at once. Fails with the descriptor limit's error; the rest cannot fail.
Status set_up_process_resources();

}  // namespace tasven::platform
