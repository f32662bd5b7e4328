#pragma once
// Starting child processes: always an argument vector, never a shell command line.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/expected.h"

namespace tasven::platform {

enum class Stdio { Inherit, Null, Pipe };

struct SpawnOptions {
  // argv[0] names the program; without a "/" it is looked up on the PATH of the child's
  // environment.
  std::vector<std::string> argv;
  // The program as an open file (an O_PATH descriptor will do): the child runs that very
  // file, and argv[0] only names it. It stays open in the child until the program starts.
  int program_fd = -1;
  // "NAME=value" entries; none means the program's own environment.
  std::optional<std::vector<std::string>> env;
  std::optional<std::filesystem::path> cwd;
  Stdio in = Stdio::Null;
  Stdio out = Stdio::Null;
  Stdio err = Stdio::Null;
  // A terminal descriptor (a pseudo-terminal's slave) that becomes the child's standard
  // streams and controlling terminal; overrides in/out/err.
  int terminal_fd = -1;
  // When the program cannot be found, start a child anyway that writes
  // "<program>: command not found" to its standard error and exits with 127, as a shell
  // would; otherwise the spawn fails.
  bool missing_program_in_child = false;
  // The child is killed (SIGKILL) when the thread that started it ends, and so whenever the
  // program ends, however it ends; a child whose starter is gone before it could ask for that
  // does not start. For helpers that are of no use without the program.
  bool dies_with_parent = false;
  // Processor seconds the child may use (RLIMIT_CPU): then SIGXCPU, a second later SIGKILL.
  std::optional<unsigned> cpu_seconds;
  // No core file (RLIMIT_CORE 0): one would hold whatever the child was given, in its folder.
  bool no_core_file = false;
};

struct SpawnedProcess {
  pid_t pid = -1;
  int in_fd = -1;   // write end of the child's stdin, with Stdio::Pipe
  int out_fd = -1;  // read end of the child's stdout, with Stdio::Pipe
  int err_fd = -1;  // read end of the child's stderr, with Stdio::Pipe
};

// Forks and executes. The child gets its own session, default signal dispositions, an
// empty signal mask and no descriptors beyond 0, 1 and 2. Fails (with nothing left
// running) when the program cannot be found or executed.
Expected<SpawnedProcess> spawn_process(const SpawnOptions& options);

// Waits for the child and gives its exit status: the exit code, or 128 + the signal
// number for a child ended by a signal.
Expected<int> wait_process(pid_t pid);

// Runs a program to its end with `input` on its standard input (its standard error goes
// nowhere) and gives what it wrote to its standard output. Fails when it cannot start, writes
// more than `max_output` bytes, is still running after `time_limit` (it is then killed), or
// ends by a signal or with a status other than 0; the child is gone in every case. The
// program's own SIGPIPE disposition does not matter: a child that stops reading early is
// one that failed.
Expected<std::string> run_with_input(SpawnOptions options, std::string_view input, size_t max_output,
                                     std::chrono::milliseconds time_limit);

// Kills every child that a run_with_input is waiting for; each of those runs then fails. For
// the program's exit: nobody will read their answers. A run that starts later is not affected.
void end_runs_in_flight();

// The value of `name` in an environment list, if present.
std::optional<std::string> env_value(const std::vector<std::string>& env, std::string_view name);

// Looks `program` up in the folders of a PATH value; a name with a "/" is taken as it is.
// Gives the first regular executable file found.
std::optional<std::filesystem::path> find_in_path(std::string_view program, std::string_view path_value);

// A C string ends at its first NUL, so an argument, environment entry or folder holding
// one would reach the program cut short: such options are refused.
Status check_no_nul(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::optional<std::filesystem::path>& cwd);

// The program's own environment as a list.
std::vector<std::string> current_environment();

}  // namespace tasven::platform
