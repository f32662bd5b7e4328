#pragma once
// UTF-8 helpers for the terminal output path. Everything here runs on every byte a session
// prints, so the common case (valid text, mostly ASCII) is copied in bulk.
#include <cstddef>
#include <string>
#include <string_view>

namespace tasven::util {

// Strict UTF-8: no overlong forms, no surrogates (U+D800..U+DFFF), nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Appends `bytes` to `out` with every invalid sequence replaced by U+FFFD. Each maximal
// subpart of an ill-formed sequence (the longest prefix that could still have started a
// valid character) gives one U+FFFD, so "\xF0\x9F\x98" gives one, "\xC3\x28" gives U+FFFD
// then "(", and an encoded surrogate "\xED\xA0\x80" gives three.
void append_utf8_lossy(std::string& out, std::string_view bytes);
std::string decode_utf8_lossy(std::string_view bytes);

// Length (0..3) of a trailing, unfinished but so far valid character: a lead byte followed
// by fewer continuation bytes than it needs. A reader that keeps these bytes back until its
// next read never cuts a character in two. 0 when the text ends complete or plainly invalid.
size_t incomplete_utf8_suffix(std::string_view bytes);

// The following take valid UTF-8 (decoder output) and count Unicode scalar values.

// The last `n` characters of `text`, or all of it when it is shorter.
std::string_view last_chars(std::string_view text, size_t n);
size_t count_chars(std::string_view text);

// At most about the last `max_bytes` bytes of `text`, starting on a character boundary:
// when the cut falls inside a character the tail starts at the next one (so it can be
// shorter than `max_bytes`).
std::string_view tail_at_boundary(std::string_view text, size_t max_bytes);

}  // namespace tasven::util
