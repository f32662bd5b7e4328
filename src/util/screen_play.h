#pragma once
// What the program and its screen reader (the small program tasven-screen-reader) say to each
// other. The program sends a pane's output with the sizes it was drawn for; the reader plays
// it on an emulated screen (ScreenText) and answers with the lines shown. The emulator runs
// in a process of its own because output any program can print has crashed it or kept it
// busy for good: a reader that dies or runs out of time costs one reading, not the program.
//
// A request is a run of records: 'S' and two 16-bit numbers, columns and rows (the screen
// takes this size; a request starts with one); 'O', a 32-bit length and that many bytes of
// output; 'M', the lines shown at that point are answered too; 'V', the screen's view at that
// point (ScreenText::View) is answered too, as a list of 1 + 2 x rows lines: the cursor as
// "ROW COL" (from 0), the rows as shown, then the same rows with faded cells blank. The answer
// is one list per 'M' or 'V', in their order, then the lines shown at the end; a list is a
// 32-bit count and then each line as a 32-bit length and its bytes. Numbers are little-endian.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/screen_text.h"

namespace tasven::util {

// How long the reader lets itself run, whoever started it and however long they would wait; also
// the processor time it is given. Past the program's own limit for a reading, which ends it first.
inline constexpr std::chrono::seconds kReaderOwnLimit{6};

void add_screen_size(std::string& request, uint16_t cols, uint16_t rows);
// Output longer than a record holds is split over several.
void add_screen_output(std::string& request, std::string_view bytes);
void add_screen_mark(std::string& request);
void add_screen_view(std::string& request);

// A view as a 'V' record answers it, and back; nothing for a list that is not one.
std::vector<std::string> view_lines(const ScreenText::View& view);
std::optional<ScreenText::View> view_from_lines(const std::vector<std::string>& lines);

// The answer to a request; nothing for bytes that are not a request.
std::optional<std::string> play_screen_request(std::string_view request);

// The lists of lines in an answer; nothing for an answer cut short, with bytes after its
// last list, or with a line that is not valid UTF-8 or holds a line end.
std::optional<std::vector<std::vector<std::string>>> read_screen_answer(std::string_view answer);

}  // namespace tasven::util
