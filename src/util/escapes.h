#pragma once
// Removal of terminal escape sequences from decoded output, for the activity tail and the
// session-token search.
#include <string>
#include <string_view>

namespace tasven::util {

// Removes exactly what the pattern
//   \x1b\[[0-9;?]*[ -/]*[@-~]  |  \x1b\].*?(?:\x07|\x1b\\)  |  \x1b.
// removes when every leftmost match is replaced by nothing (alternatives tried in order,
// "." is any character but a line feed, characters are Unicode scalar values):
//   1. CSI: ESC "[" parameters [0-9;?]* intermediates [ -/]* and one final byte [@-~];
//   2. OSC: ESC "]" up to and including the first BEL or ESC "\", with no line feed before;
//   3. otherwise ESC and the one character after it (a whole multi-byte character),
//      unless that is a line feed or there is none, in which case the ESC stays.
// So an unfinished CSI or OSC loses only its ESC and the "[" or "]". Hand-written rather
// than a regular expression: it is linear on any input and copies text without ESC in bulk.
// `text` is valid UTF-8.
std::string strip_escapes(std::string_view text);

// The last `n` (> 0) characters of strip_escapes(text), stripping only as much of the end
// of `text` as it takes: nothing that is removed spans a line feed, so the text after one
// strips the same alone as within the whole. Empty exactly when strip_escapes(text) is.
std::string strip_escapes_tail(std::string_view text, size_t n);

// Text from a file made safe to print on a terminal: every control character (C0, DEL, and
// C1 U+0080..U+009F, which some terminals take as ESC sequences) is written as "\x1b" or
// "\u009b" instead, so the file cannot retitle, clear or otherwise drive the terminal. Line
// feeds and tabs are kept when `keep_layout` is set. Other bytes, also invalid UTF-8, pass.
std::string escape_control_characters(std::string_view text, bool keep_layout);

}  // namespace tasven::util
