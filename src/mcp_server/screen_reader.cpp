#include "mcp_server/screen_reader.h"

#include <unistd.h>

#include "platform/paths.h"
#include "platform/spawn.h"

namespace tasven::mcp {

namespace {

constexpr const char* kReaderName = "tasven-screen-reader";

// An answer holds a few screens of the kept scroll-back: far below this.
constexpr size_t kMaxAnswer = 256u << 20;

}  // namespace

Expected<std::shared_ptr<const platform::OwnProgram>> ScreenReaderProgram::current() {
  std::lock_guard held(mutex_);
  if (checked_ && platform::still_the_checked_program(path_, *checked_)) return checked_;
  checked_.reset();
  auto opened = platform::open_own_program(path_, ::geteuid());
  if (!opened) return fail(opened.error() + ": not run");
  checked_ = std::make_shared<const platform::OwnProgram>(std::move(*opened));
  return checked_;
}

std::filesystem::path screen_reader_beside_program() {
  return platform::executable_dir().value_or(std::filesystem::path()) / kReaderName;
}

Expected<std::vector<std::vector<std::string>>> read_screen(ScreenReaderProgram& reader, const std::string& request,
                                                            std::chrono::milliseconds limit) {
  auto program = reader.current();
  if (!program) return fail(program.error());
  platform::SpawnOptions options;
  options.argv = {reader.path().string()};
  // Held until the reader has started from it: a check made again meanwhile drops only the cache's hold.
  options.program_fd = (*program)->fd.get();
  // A reader that output keeps busy for good must not outlive the program that waits for it,
  // nor leave a dump of that output behind when it crashes.
  options.dies_with_parent = true;
  options.cpu_seconds = static_cast<unsigned>(util::kReaderOwnLimit.count());
  options.no_core_file = true;
  auto answer = platform::run_with_input(std::move(options), request, kMaxAnswer, limit);
  if (!answer) return fail(answer.error());
  auto lists = util::read_screen_answer(*answer);
  if (!lists) return fail("an answer that could not be read");
  return std::move(*lists);
}

}  // namespace tasven::mcp
