#pragma once
// The text a terminal shows after a stream of its output: the stream is played on an emulated
// screen (libvterm) and read back as lines, so cursor moves, erasures and redraws in place
// come out as a person reads them, not as the bytes that drew them.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tasven::util {

class ScreenText {
 public:
  // Lines scrolled off the top that are kept, as many as a pane's terminal in the window keeps.
  static constexpr size_t kScrollbackLines = 5000;

  ScreenText(uint16_t cols, uint16_t rows);
  ~ScreenText();
  ScreenText(const ScreenText&) = delete;
  ScreenText& operator=(const ScreenText&) = delete;

  // Plays output; a sequence or a character may be split across calls.
  void feed(std::string_view bytes);
  // The terminal took a new size; what follows is drawn for it.
  void resize(uint16_t cols, uint16_t rows);

  // What the terminal shows, oldest first: the last lines scrolled off the top, then the screen
  // (the alternate screen while a program uses it). Lines are valid UTF-8 without control
  // characters or trailing blanks; a wide character appears once; blank lines at the end go.
  std::vector<std::string> lines() const;

  // The screen alone, row by row (blank rows kept), as a person reads what a program offers
  // there: `rows` as shown; `ink` the same rows with every cell drawn faint (SGR 2, in which
  // agents draw placeholders and hints) as a blank; and the cursor's row and column.
  struct View {
    std::vector<std::string> rows;
    std::vector<std::string> ink;
    int cursor_row = 0;
    int cursor_col = 0;
  };
  View view() const;

 private:
  struct Screen;
  std::unique_ptr<Screen> screen_;
};

// The lines with every run of blank lines cut to one: a program that draws at the foot of its
// screen leaves rows of nothing above, which say nothing to a reader.
std::vector<std::string> without_blank_runs(std::vector<std::string> lines);

// `text` without its blanks (spaces, tabs, line ends): how a text is compared with what a pane
// shows of it, which may have wrapped, indented or (redrawing only the cells that changed)
// skipped its blanks.
std::string without_blanks(std::string_view text);

// The lines joined with "\n", none after the last.
std::string join_lines(const std::vector<std::string>& lines);

// The last `n` lines of `text` (all of it when it has no more), a view into it.
std::string_view last_lines(std::string_view text, size_t n);

// Of `after`, the lines from the first that is new or changed against `before` to the last
// one, unchanged lines between them included, blank ones at either end left out. The two are
// compared as sequences of lines, so lines that only moved (a program that redraws its
// history a line higher) do not count as changed.
std::vector<std::string> changed_lines(const std::vector<std::string>& before, const std::vector<std::string>& after);

}  // namespace tasven::util
