/*
 * Builds requests record by record in a string, plays them on one ScreenText, and packs and
 * unpacks the lists of lines that come back. The add_ functions only append, so their call order
 * is the order of play, and a size has to come first. Playing walks the request once from the
 * front, collecting lists in a single answer string. Both parsers take bytes through Reader and
 * give up with nothing at the first record or field that does not fit, so no partial result gets
 * out.
 */
#include "util/screen_play.h"

#include <cstdio>
#include <limits>
#include <memory>

#include "util/screen_text.h"
#include "util/utf8.h"

namespace tasven::util {

namespace {

void put_u16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

void put_u32(std::string& out, uint32_t v) {
  // Lowest byte first: 0x0102 goes out as 02 01 00 00, on a host of either byte order.
  for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((v >> shift) & 0xFF);
}

// Reads numbers and runs of bytes from the front of `in`; false once `in` is too short.
struct Reader {
  std::string_view in;

  bool u16(uint16_t& v) {
    if (in.size() < 2) return false;
    v = static_cast<uint16_t>(byte(0) | byte(1) << 8);
    in.remove_prefix(2);
    return true;
  }
  bool u32(uint32_t& v) {
    if (in.size() < 4) return false;
    v = byte(0) | byte(1) << 8 | byte(2) << 16 | byte(3) << 24;
    in.remove_prefix(4);
    return true;
  }
  // The view points into the buffer being read, so it holds only as long as that buffer does.
  bool bytes(uint32_t n, std::string_view& v) {
    if (in.size() < n) return false;
    v = in.substr(0, n);
    in.remove_prefix(n);
    return true;
  }

 private:
  // Goes through unsigned char because a plain char may be signed: 0xFF would widen to 0xFFFFFFFF
  // and spoil the higher bytes of the number.
  uint32_t byte(size_t i) const { return static_cast<unsigned char>(in[i]); }
};

void put_lines(std::string& out, const std::vector<std::string>& lines) {
  put_u32(out, static_cast<uint32_t>(lines.size()));
  for (const auto& line : lines) {
    put_u32(out, static_cast<uint32_t>(line.size()));
    out += line;
  }
}

}  // namespace

void add_screen_size(std::string& request, uint16_t cols, uint16_t rows) {
  request += 'S';
  put_u16(request, cols);
  put_u16(request, rows);
}

void add_screen_output(std::string& request, std::string_view bytes) {
  constexpr size_t kMaxRecord = std::numeric_limits<uint32_t>::max();
  // The body runs once even for empty output, which gives a valid record of length 0.
  do {
    const std::string_view part = bytes.substr(0, kMaxRecord);
    request += 'O';
    put_u32(request, static_cast<uint32_t>(part.size()));
    request += part;
    bytes.remove_prefix(part.size());
  } while (!bytes.empty());
}

void add_screen_mark(std::string& request) { request += 'M'; }
void add_screen_view(std::string& request) { request += 'V'; }

std::vector<std::string> view_lines(const ScreenText::View& view) {
  std::vector<std::string> out;
  out.reserve(1 + view.rows.size() * 2);
  out.push_back(std::to_string(view.cursor_row) + " " + std::to_string(view.cursor_col));
  out.insert(out.end(), view.rows.begin(), view.rows.end());
  out.insert(out.end(), view.ink.begin(), view.ink.end());
  return out;
}

std::optional<ScreenText::View> view_from_lines(const std::vector<std::string>& lines) {
  // One cursor line plus two equal halves is always an odd count: 5 lines give n = 2, with rows in
  // 1 and 2 and ink in 3 and 4.
  if (lines.empty() || lines.size() % 2 != 1) return std::nullopt;
  ScreenText::View view;
  unsigned row = 0, col = 0;
  char end = 0;
  // The %c catches anything after the second number: "3 7" converts two fields and passes, "3 7x"
  // converts three and is refused.
  if (std::sscanf(lines[0].c_str(), "%u %u%c", &row, &col, &end) != 2 || row > 0xFFFF || col > 0xFFFF) return std::nullopt;
  view.cursor_row = static_cast<int>(row);
  view.cursor_col = static_cast<int>(col);
  const size_t n = lines.size() / 2;
  view.rows.assign(lines.begin() + 1, lines.begin() + 1 + static_cast<std::ptrdiff_t>(n));
  view.ink.assign(lines.begin() + 1 + static_cast<std::ptrdiff_t>(n), lines.end());
  return view;
}

std::optional<std::string> play_screen_request(std::string_view request) {
  Reader in{request};
  std::unique_ptr<ScreenText> screen;
  std::string answer;
  while (!in.in.empty()) {
    const char kind = in.in.front();
    in.in.remove_prefix(1);
    if (kind == 'S') {
      uint16_t cols = 0, rows = 0;
      if (!in.u16(cols) || !in.u16(rows)) return std::nullopt;
      // A later size changes the same screen, so what was played before it is kept.
      if (screen)
        screen->resize(cols, rows);
      else
        screen = std::make_unique<ScreenText>(cols, rows);
      continue;
    }
    // Until the first size there is no screen to play on, so any other record refuses the whole
    // request.
    if (!screen) return std::nullopt;
    if (kind == 'O') {
      uint32_t size = 0;
      std::string_view bytes;
      if (!in.u32(size) || !in.bytes(size, bytes)) return std::nullopt;
      screen->feed(bytes);
    } else if (kind == 'M') {
      put_lines(answer, screen->lines());
    } else if (kind == 'V') {
      put_lines(answer, view_lines(screen->view()));
    } else {
      return std::nullopt;
    }
  }
  // Reached without a screen only when the request was empty.
  if (!screen) return std::nullopt;
  put_lines(answer, screen->lines());
  return answer;
}

std::optional<std::vector<std::vector<std::string>>> read_screen_answer(std::string_view answer) {
  Reader in{answer};
  std::vector<std::vector<std::string>> lists;
  // An empty answer skips the loop and gives an empty set of lists, not a failure.
  while (!in.in.empty()) {
    uint32_t count = 0;
    if (!in.u32(count)) return std::nullopt;
    // Every line takes at least its length: a count beyond what is left is a lie, and is
    // not to be reserved for.
    if (count > in.in.size() / 4) return std::nullopt;
    std::vector<std::string> lines;
    lines.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t size = 0;
      std::string_view line;
      if (!in.u32(size) || !in.bytes(size, line)) return std::nullopt;
      if (!is_valid_utf8(line) || line.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
      lines.emplace_back(line);
    }
    lists.push_back(std::move(lines));
  }
  return lists;
}

}  // namespace tasven::util
