// The stop-line reader on an agent's raw output (terminal/interruption): the rows the output
// writes, each checked for the agent's stop line. Whatever came before, a stop line written on
// a row of its own after it is one more row, and the words written after other text on a row
// are none.
#include "support/check.h"
#include "terminal/interruption.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using tasven::fuzz::shown;
  namespace t = tasven::terminal;
  // Decoded text, as the monitor reads it; any string or sequence the input left open closed.
  const std::string text = tasven::util::decode_utf8_lossy(tasven::fuzz::as_text(data, size)) + "\x07\x1b\\";
  for (const char* tool : {"claude", "codex", "gemini"}) {
    const auto line = *t::stop_line(std::string(tool));
    const std::string drawn = std::string(line.lead) + " " + std::string(line.words);
    const size_t rows = t::stop_line_rows(text, line);
    FUZZ_CHECK(t::stop_line_drawn(text, line) == (rows > 0), std::string(tool) + ": " + shown(text));
    FUZZ_CHECK(t::stop_line_rows(text + "\r\n" + drawn, line) == rows + 1,
               std::string(tool) + ", a line of its own after " + shown(text));
    // No stop line holds an "x": it cannot begin a row that ends in one.
    FUZZ_CHECK(t::stop_line_rows(text + "x " + drawn, line) == t::stop_line_rows(text + "x", line),
               std::string(tool) + ", a quote after " + shown(text));
  }
  return 0;
}
