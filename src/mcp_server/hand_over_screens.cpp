#include "mcp_server/hand_over_screens.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <unordered_map>

#include "util/utf8.h"

namespace tasven::mcp {

namespace {

// How much of the start or the end of a text is looked for on a screen: enough to tell it
// from the rest, little enough to be drawn on one row of a narrow pane.
constexpr size_t kProbeChars = 24;

// The first `n` characters of valid UTF-8 `text`.
std::string_view first_chars(std::string_view text, size_t n) {
  size_t at = 0;
  for (size_t chars = 0; at < text.size() && chars < n; ++chars) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// A screen's lines without their blanks, joined, so that a text found in it may span a row
// the pane wrapped it at; `ends[i]` is where line i ends in `text`.
struct Joined {
  std::string text;
  std::vector<size_t> ends;
};

Joined join_without_blanks(const std::vector<std::string>& lines) {
  Joined j;
  j.ends.reserve(lines.size());
  for (const auto& line : lines) {
    j.text += without_blanks(line);
    j.ends.push_back(j.text.size());
  }
  return j;
}

// The line that holds the joined text's byte at `offset`.
size_t line_of(const Joined& j, size_t offset) {
  return static_cast<size_t>(std::upper_bound(j.ends.begin(), j.ends.end(), offset) - j.ends.begin());
}

// Whether what the joined text holds at `offset` begins its line, after at most the symbols of
// a prompt ("›", "> ", a box's border).
bool begins_line(const Joined& j, size_t offset) {
  const size_t line = line_of(j, offset);
  const size_t start = line == 0 ? 0 : j.ends[line - 1];
  return std::none_of(j.text.begin() + static_cast<std::ptrdiff_t>(start), j.text.begin() + static_cast<std::ptrdiff_t>(offset),
                      [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Where `needle` was drawn as a request, starting before `before`: the first drawing that begins
// its line (an answer may quote the request within a line of its own), else the first drawing.
std::optional<size_t> request_at(const Joined& j, const std::string& needle, size_t before) {
  std::optional<size_t> first;
  for (size_t at = j.text.find(needle); at != std::string::npos && at < before; at = j.text.find(needle, at + 1)) {
    if (begins_line(j, at)) return at;
    if (!first) first = at;
  }
  return first;
}

size_t occurrences(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

// The lines from `first` on that are not blank.
std::vector<std::string> drawn_lines_from(const std::vector<std::string>& lines, size_t first) {
  std::vector<std::string> out;
  for (size_t i = first; i < lines.size(); ++i)
    if (!lines[i].empty()) out.push_back(lines[i]);
  return out;
}

std::string text_end(std::string_view text) { return std::string(util::last_chars(without_blanks(text), kProbeChars)); }

std::string text_start(std::string_view text) { return std::string(first_chars(without_blanks(text), kProbeChars)); }

// Where the last drawing of `end` ends in `lines`: the index of the line after it.
std::optional<size_t> below_last(const std::vector<std::string>& lines, const std::string& end) {
  Joined j = join_without_blanks(lines);
  size_t at = j.text.rfind(end);
  if (at == std::string::npos) return std::nullopt;
  return line_of(j, at + end.size() - 1) + 1;
}

size_t drawn_lines_after(const std::vector<std::string>& lines, size_t at) {
  return static_cast<size_t>(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, lines.end(),
                                           [](const std::string& l) { return !l.empty(); }));
}

// Which lines of `typed` typing drew: each line that shows more often than in `untyped`, at its
// lowest places (an input box is drawn under the history, which may hold the same line).
std::vector<bool> added_lines(const std::vector<std::string>& untyped, const std::vector<std::string>& typed) {
  std::unordered_map<std::string_view, std::ptrdiff_t> extra;
  for (const auto& line : typed) ++extra[line];
  for (const auto& line : untyped)
    if (auto it = extra.find(line); it != extra.end()) --it->second;
  std::vector<bool> added(typed.size(), false);
  for (size_t i = typed.size(); i-- > 0;) {
    if (typed[i].empty()) continue;
    if (auto& n = extra[typed[i]]; n > 0) {
      added[i] = true;
      --n;
    }
  }
  return added;
}

// The lowest line typing drew that holds the start of `probe` (a text's first or last
// characters, blanks aside).
std::optional<size_t> added_line_holding(const std::vector<std::string>& typed, const std::vector<bool>& added,
                                         const std::string& probe) {
  if (probe.empty()) return std::nullopt;
  const Joined j = join_without_blanks(typed);
  for (size_t at = j.text.rfind(probe); at != std::string::npos;
       at = at == 0 ? std::string::npos : j.text.rfind(probe, at - 1)) {
    const size_t line = line_of(j, at);
    if (line < added.size() && added[line]) return line;
  }
  return std::nullopt;
}

// Whether valid UTF-8 `text` holds a letter or digit: ASCII ones, and any character outside
// the Latin-1 symbols (U+0080 to U+00BF: a no-break space, "·") and the symbol blocks from
// U+2000 to U+2BFF (punctuation, arrows, box drawing, shapes, dingbats: what agents draw as
// prompts, borders and bullets).
bool holds_words(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const auto lead = static_cast<unsigned char>(text[at]);
    if (lead < 0x80) {
      if ((lead >= '0' && lead <= '9') || (lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z')) return true;
      ++at;
      continue;
    }
    const size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    uint32_t code = lead & (len == 4 ? 0x07 : len == 3 ? 0x0F : 0x1F);
    for (size_t i = 1; i < len && at + i < text.size(); ++i) code = (code << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
    const bool symbol = code <= 0xBF || (code >= 0x2000 && code <= 0x2BFF);
    if (!symbol) return true;
    at += len;
  }
  return false;
}

}  // namespace

bool text_shown(const std::vector<std::string>& before, const std::vector<std::string>& now, std::string_view text) {
  const std::string end = text_end(text);
  if (end.empty()) return true;
  return occurrences(join_without_blanks(now).text, end) > occurrences(join_without_blanks(before).text, end);
}

std::optional<TypedDrawing> typed_drawing(const std::vector<std::string>& untyped,
                                          const std::vector<std::string>& typed, std::string_view text) {
  const auto added = added_lines(untyped, typed);
  bool shows_text = true;
  auto at = added_line_holding(typed, added, text_start(text));
  if (!at) at = added_line_holding(typed, added, text_end(text));
  if (!at) {
    shows_text = false;
    const auto first = std::find(added.begin(), added.end(), true);
    if (first == added.end()) return std::nullopt;
    at = static_cast<size_t>(first - added.begin());
  }
  return TypedDrawing{typed[*at], drawn_lines_after(typed, *at), shows_text};
}

bool drawing_left(const TypedDrawing& drawing, const std::vector<std::string>& now) {
  const auto last = std::find(now.rbegin(), now.rend(), drawing.line);
  if (last == now.rend()) return true;
  return drawn_lines_after(now, static_cast<size_t>(now.rend() - last) - 1) > drawing.below;
}

bool accepted_though_drawn_late(const std::vector<std::string>& untyped, const std::vector<std::string>& now,
                             std::string_view text) {
  if (text_end(text).empty()) return true;
  if (!text_shown(untyped, now, text)) return false;
  // Where the empty box was, the box and what is under it are as they were before the typing:
  // the agent has the text in its box.
  const auto below = drawn_lines_from(now, *below_last(now, text_end(text)));
  const auto before = drawn_lines_from(untyped, 0);
  return below.size() > before.size() ||
         !std::equal(below.begin(), below.end(), before.end() - static_cast<std::ptrdiff_t>(below.size()));
}

bool only_the_request(std::string_view output, std::string_view text) {
  const std::string request = without_blanks(text);
  std::string shown = without_blanks(output);
  const size_t at = request.empty() ? std::string::npos : shown.find(request);
  if (at == std::string::npos) return false;
  shown.erase(at, request.size());
  return !holds_words(shown);
}

bool box_holds_text_end(std::string_view box_text, std::string_view text) {
  const std::string end = text_end(text);
  return !end.empty() && without_blanks(box_text).find(end) != std::string::npos;
}

bool more_than_the_request(const std::vector<std::string>& lines, std::string_view text) {
  const std::string shown = join_without_blanks(lines).text;
  if (shown.find(text_start(text)) == std::string::npos && shown.find(text_end(text)) == std::string::npos)
    return false;
  std::string from;
  for (const auto& line : from_text(lines, text)) from += line + "\n";
  return !only_the_request(from, text);
}

std::vector<std::string> from_text(std::vector<std::string> lines, std::string_view text) {
  const std::string whole = without_blanks(text);
  if (whole.empty()) return lines;
  const Joined j = join_without_blanks(lines);
  // Texts that differ only in their last words begin alike, and an earlier one may be among
  // the lines: the text is looked for whole. Codex's footer repeats the first text of its
  // session, after the answer.
  auto at = request_at(j, whole, std::string::npos);
  if (!at) {
    // Drawn in part (cut short, or a placeholder in its place): its start, the last one before
    // its end's first drawing.
    const size_t end_at = j.text.find(text_end(text));
    const std::string start = text_start(text);
    if (end_at != std::string::npos) {
      if (size_t start_at = j.text.rfind(start, end_at); start_at != std::string::npos) at = start_at;
    } else {
      // Cut short before its end: the newest request that begins as it does.
      for (size_t from = j.text.find(start); from != std::string::npos; from = j.text.find(start, from + 1))
        if (!at || begins_line(j, from)) at = from;
    }
  }
  if (!at) return lines;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(line_of(j, *at)));
  return lines;
}

}  // namespace tasven::mcp
