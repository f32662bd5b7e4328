// The screen reader's answer as the program reads it (the reader is a process of its own, and
// one that crashed halfway or was replaced leaves any bytes). An answer taken is read whole:
// written out again it gives the same bytes, and its lines are valid UTF-8 without line ends.
#include "support/check.h"
#include "util/screen_play.h"
#include "util/utf8.h"

namespace {

void put_u32(std::string& out, uint32_t v) {
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tasven::fuzz::shown;
  const std::string_view answer = tasven::fuzz::as_text(data, size);
  const auto lists = tasven::util::read_screen_answer(answer);
  if (!lists) return 0;
  std::string again;
  for (const auto& lines : *lists) {
    put_u32(again, static_cast<uint32_t>(lines.size()));
    for (const auto& line : lines) {
      FUZZ_CHECK(tasven::util::is_valid_utf8(line), "invalid line " + shown(line));
      FUZZ_CHECK(line.find_first_of("\r\n") == std::string::npos, "a line end in " + shown(line));
      put_u32(again, static_cast<uint32_t>(line.size()));
      again += line;
    }
  }
  FUZZ_CHECK(again == answer, "read as something else: " + shown(answer));
  return 0;
}
