#include "mcp_server/screen_reader.h"

#include <system_error>

#include "platform/paths.h"
#include "platform/spawn.h"
#include "util/screen_play.h"

namespace tasven::mcp {

namespace {

constexpr const char* kReaderName = "tasven-screen-reader";

// An answer holds a few screens of the kept scroll-back: far below this.
constexpr size_t kMaxAnswer = 256u << 20;

}  // namespace

std::filesystem::path screen_reader_program() {
  if (auto dir = platform::executable_dir()) {
    std::error_code ec;
    auto beside = *dir / kReaderName;
    if (std::filesystem::is_regular_file(beside, ec)) return beside;
  }
  return TASVEN_BUILT_SCREEN_READER;
}

Expected<std::vector<std::vector<std::string>>> read_screen(const std::string& request,
                                                            std::chrono::milliseconds limit) {
  platform::SpawnOptions options;
  options.argv = {screen_reader_program().string()};
  auto answer = platform::run_with_input(std::move(options), request, kMaxAnswer, limit);
  if (!answer) return fail(answer.error());
  auto lists = util::read_screen_answer(*answer);
  if (!lists) return fail("an answer that could not be read");
  return std::move(*lists);
}

}  // namespace tasven::mcp
