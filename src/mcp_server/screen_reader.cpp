#include "mcp_server/screen_reader.h"

#include <unistd.h>

#include "platform/paths.h"
#include "platform/spawn.h"
#include "util/screen_play.h"

namespace tasven::mcp {

namespace {

constexpr const char* kReaderName = "tasven-screen-reader";

// An answer holds a few screens of the kept scroll-back: far below this.
constexpr size_t kMaxAnswer = 256u << 20;

}  // namespace

Expected<std::filesystem::path> screen_reader_program() {
  auto dir = platform::executable_dir();
  if (!dir) return fail("the program's folder is unknown");
  auto program = *dir / kReaderName;
  if (auto own = platform::check_own_program(program, ::geteuid()); !own) return fail(own.error() + ": not run");
  return program;
}

Expected<std::vector<std::vector<std::string>>> read_screen(const std::string& request,
                                                            std::chrono::milliseconds limit) {
  auto program = screen_reader_program();
  if (!program) return fail(program.error());
  platform::SpawnOptions options;
  options.argv = {program->string()};
  // A reader that output keeps busy for good must not outlive the program that waits for it,
  // nor leave a dump of that output behind when it crashes.
  options.dies_with_parent = true;
  options.cpu_seconds = static_cast<unsigned>(kReaderOwnLimit.count());
  options.no_core_file = true;
  auto answer = platform::run_with_input(std::move(options), request, kMaxAnswer, limit);
  if (!answer) return fail(answer.error());
  auto lists = util::read_screen_answer(*answer);
  if (!lists) return fail("an answer that could not be read");
  return std::move(*lists);
}

}  // namespace tasven::mcp
