/*
 * Pulls session files in from an open descriptor, either line by line as JSON or as one text, and
 * looks up members of the parsed values. The buffers and the parser live in the caller's
 * ReadScratch and are reused from one file to the next, so two threads must not share one. An
 * element given to the callback, and any string view taken from it, holds only until the next line
 * is parsed.
 */
#include "workspace/json_lines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tasven::workspace {

namespace {

constexpr size_t kChunk = size_t{1} << 20;
constexpr size_t kPad = simdjson::SIMDJSON_PADDING;

// False when the line ends the reading (not valid UTF-8).
bool take_line(const char* p, size_t len, ReadScratch& s, const JsonLineFn& on_value) {
  if (len > 0 && p[len - 1] == '\r') --len;
  // Checked apart from the parse, because a line that is merely not JSON is skipped, while bad
  // UTF-8 stops the file.
  if (!simdjson::validate_utf8(p, len)) return false;
  // The buffer keeps kPad readable bytes after every line, so the parser reads in place.
  simdjson::dom::element value;
  if (s.parser.parse(p, len, false).get(value) == simdjson::SUCCESS) on_value(value);
  return true;
}

}  // namespace

void for_each_json_line(int fd, ReadScratch& s, const JsonLineFn& on_value) {
  std::vector<char>& buf = s.buffer;
  if (buf.size() < kChunk + kPad) buf.resize(kChunk + kPad);
  size_t cap = buf.size() - kPad;
  size_t begin = 0, end = 0;
  bool eof = false;
  for (;;) {
    char* base = buf.data();
    while (begin < end) {
      const char* nl = static_cast<const char*>(std::memchr(base + begin, '\n', end - begin));
      if (!nl) break;
      if (!take_line(base + begin, static_cast<size_t>(nl - (base + begin)), s, on_value)) return;
      begin = static_cast<size_t>(nl - base) + 1;
    }
    if (eof) {
      if (begin < end) take_line(base + begin, end - begin, s, on_value);
      return;
    }
    // Moves the unfinished line to the front. From here on, a full buffer means that this one line
    // fills it.
    if (begin > 0) {
      std::memmove(base, base + begin, end - begin);
      end -= begin;
      begin = 0;
    }
    if (end == cap) {
      // One line longer than the buffer: grow it to hold the line, up to the bound; a longer
      // line cannot be read (a 1.5 GB line once grew the buffer to 3.3 GB).
      if (cap > kMaxJsonLineBytes) return;
      // Doubles from 1 MiB up to 64 MiB, then adds one byte, so a line of exactly the maximum
      // length still fits together with its line feed.
      buf.resize(std::min(cap * 2, kMaxJsonLineBytes + 1) + kPad);
      cap = buf.size() - kPad;
      base = buf.data();
    }
    ssize_t n = ::read(fd, base + end, cap - end);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (n == 0)
      eof = true;
    else
      end += static_cast<size_t>(n);
  }
}

bool read_whole(int fd, ReadScratch& s) {
  std::string& out = s.whole;
  out.clear();
  char chunk[65536];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out.append(chunk, static_cast<size_t>(n));
  }
}

std::optional<int> open_regular_file(const std::string& path, struct stat& st) {
  // O_NONBLOCK is needed because opening a FIFO without a writer would otherwise block before
  // fstat can turn it down. The caller must close the descriptor it gets.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return fd;
}

std::optional<simdjson::dom::element> member(simdjson::dom::element e, std::string_view key) {
  simdjson::dom::element v;
  if (e[key].get(v) != simdjson::SUCCESS) return std::nullopt;
  return v;
}

std::optional<std::string_view> string_member(simdjson::dom::element e, std::string_view key) {
  std::string_view s;
  if (e[key].get(s) != simdjson::SUCCESS) return std::nullopt;
  return s;
}

std::string_view string_or_empty(simdjson::dom::element e, std::string_view key) {
  return string_member(e, key).value_or(std::string_view{});
}

}  // namespace tasven::workspace
