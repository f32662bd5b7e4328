// Terminal output played on a screen and read back (the pane tools' reading of a pane). The
// first two bytes choose the screen's size, the third where the output is cut in two feeds;
// the lines are valid UTF-8 without control characters or trailing blanks, the last one not
// empty, and the cut changes nothing. The output is decoded first, as the emitter keeps it.
#include <algorithm>

#include "support/check.h"
#include "util/screen_text.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tasven::fuzz::shown;
  using tasven::util::ScreenText;
  if (size < 3) return 0;
  const uint16_t cols = 1 + data[0] % 100;
  const uint16_t rows = 1 + data[1] % 30;
  const std::string decoded = tasven::util::decode_utf8_lossy(tasven::fuzz::as_text(data + 3, size - 3));
  const std::string_view output = decoded;
  const size_t cut = output.empty() ? 0 : data[2] % (output.size() + 1);

  ScreenText whole(cols, rows);
  whole.feed(output);
  const auto lines = whole.lines();
  for (const auto& line : lines) {
    FUZZ_CHECK(tasven::util::is_valid_utf8(line), "invalid line " + shown(line) + " of " + shown(output));
    const bool control = std::any_of(line.begin(), line.end(), [](char c) {
      return c == '\x7f' || static_cast<unsigned char>(c) < 0x20;
    });
    FUZZ_CHECK(!control, "control character in " + shown(line) + " of " + shown(output));
    FUZZ_CHECK(!line.ends_with(' '), "trailing blank in " + shown(line));
  }
  FUZZ_CHECK(lines.empty() || !lines.back().empty(), "a blank last line of " + shown(output));

  ScreenText split(cols, rows);
  split.feed(output.substr(0, cut));
  split.feed(output.substr(cut));
  FUZZ_CHECK(split.lines() == lines, "cut at " + std::to_string(cut) + " changed the lines of " + shown(output));
  return 0;
}
