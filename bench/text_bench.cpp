// Throughput of the text helpers on the terminal output path, on 64 MiB of `ls -lR --color`
// style output, and what the pane tools' reading of a pane's output costs at most: a full
// output buffer played on a screen and read back (here and in the screen reader program), and
// the comparison of two readings. Prints
// MB/s (1 MB = 10^6 bytes) and milliseconds, best of several runs; asserts nothing.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include <string_view>

#include "util/escapes.h"
#include "mcp_server/screen_reader.h"
#include "util/screen_play.h"
#include "util/screen_text.h"
#include "util/utf8.h"

namespace {

using tasven::util::append_utf8_lossy;
using tasven::util::is_valid_utf8;
using tasven::util::strip_escapes;

constexpr size_t kSize = 64u << 20;

std::string listing(bool colour) {
  std::mt19937 rng(7);
  auto below = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
  const char* names[] = {"main.cpp", "README.md", "résumé.txt", "日本語.md", "build.ninja",
                         "libcore.a", "Makefile",  "notes.txt",  "data.json", "image.png"};
  const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun"};
  std::string out;
  out.reserve(kSize + 4096);
  char line[512];
  unsigned dir = 0;
  while (out.size() < kSize) {
    std::snprintf(line, sizeof line, "\n./src/module%u/sub%u:\ntotal %u\n", dir, dir % 7, below(900));
    out += line;
    ++dir;
    for (unsigned n = 0, count = 5 + below(30); n < count; ++n) {
      const unsigned kind = below(10);  // 0-1 folder, 2 program, 3 link, rest plain files
      const char* perms = kind < 2 ? "drwxr-xr-x" : kind == 2 ? "-rwxr-xr-x" : kind == 3 ? "lrwxrwxrwx" : "-rw-r--r--";
      const char* sgr = kind < 2 ? "\x1b[01;34m" : kind == 2 ? "\x1b[01;32m" : kind == 3 ? "\x1b[01;36m" : "";
      const bool coloured = colour && *sgr;
      std::snprintf(line, sizeof line, "%s %2u user user %8u %s %2u %02u:%02u %s%s%u%s\n", perms, 1 + below(9),
                    below(10000000), months[below(6)], 1 + below(28), below(24), below(60),
                    coloured ? sgr : "", names[below(10)], n, coloured ? "\x1b[0m" : "");
      out += line;
    }
  }
  out.resize(kSize);  // may cut a character; the last chunk then ends with one U+FFFD
  return out;
}

std::string ascii_only(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return text;
}

volatile size_t sink;

// Runs `body` over `input` cut into chunks of `chunk` bytes, as the emitter's flushes do.
void measure(const char* what, const std::string& input, size_t chunk,
             const std::function<size_t(std::string_view)>& body) {
  double best = 1e30;
  for (int run = 0; run < 5; ++run) {
    size_t total = 0;
    const auto start = std::chrono::steady_clock::now();
    for (size_t at = 0; at < input.size(); at += chunk) total += body(std::string_view(input).substr(at, chunk));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    sink = total;
    best = std::min(best, took.count());
  }
  std::printf("%-46s %4zu KiB chunks %7.0f MB/s\n", what, chunk >> 10, static_cast<double>(input.size()) / best / 1e6);
}

// A reading of the pane tools at its largest: the output buffer holds at most 8 MiB.
void measure_screen_text(const std::string& coloured) {
  using tasven::util::ScreenText;
  const std::string full = coloured.substr(0, 8u << 20);
  auto best_of = [](int runs, const std::function<void()>& body) {
    double best = 1e30;
    for (int run = 0; run < runs; ++run) {
      const auto start = std::chrono::steady_clock::now();
      body();
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      best = std::min(best, took.count());
    }
    return best;
  };
  std::vector<std::string> lines;
  tasven::mcp::ScreenReaderProgram reader(tasven::mcp::screen_reader_beside_program());
  const double read = best_of(3, [&] {
    ScreenText screen(120, 40);
    for (size_t at = 0; at < full.size(); at += 4096) screen.feed(std::string_view(full).substr(at, 4096));
    lines = screen.lines();
    sink = tasven::util::join_lines(lines).size();
  });
  std::printf("screen text of a full buffer (8 MiB coloured, 120x40): %.0f ms (%.0f MB/s), %zu lines\n", read * 1e3,
              static_cast<double>(full.size()) / read / 1e6, lines.size());

  // The same in the screen reader program, as the pane tools read: its start, the request
  // and the answer through pipes.
  std::string request;
  tasven::util::add_screen_size(request, 120, 40);
  for (size_t at = 0; at < full.size(); at += 4096)
    tasven::util::add_screen_output(request, std::string_view(full).substr(at, 4096));
  bool read_apart = true;
  const double apart = best_of(3, [&] {
    auto lists = tasven::mcp::read_screen(reader, request);
    read_apart = read_apart && static_cast<bool>(lists);
    if (lists) sink = lists->back().size();
  });
  std::printf("the same in the screen reader program: %.0f ms%s\n", apart * 1e3, read_apart ? "" : " (FAILED)");
  std::string small_request;
  tasven::util::add_screen_size(small_request, 120, 40);
  tasven::util::add_screen_output(small_request, std::string_view(full).substr(0, 64u << 10));
  const double small = best_of(20, [&] { sink = static_cast<bool>(tasven::mcp::read_screen(reader, small_request)); });
  std::printf("a reading of 64 KiB of output in the screen reader program: %.1f ms\n", small * 1e3);

  // send_to_pane's comparison when a program redrew its history a line higher and printed 50
  // lines more: no line sits where it was.
  std::vector<std::string> before(lines.begin(), lines.end() - 50);
  std::vector<std::string> after(lines.begin() + 1, lines.end());
  const double compared = best_of(5, [&] { sink = tasven::util::changed_lines(before, after).size(); });
  std::printf("changed lines of %zu lines shifted by one, 50 new: %.1f ms\n", after.size(), compared * 1e3);
}

}  // namespace

int main() {
  const std::string coloured = listing(true);
  const std::string plain = ascii_only(listing(false));
  std::printf("input: %.1f MiB coloured listing, %.1f MiB plain ASCII listing\n", coloured.size() / 1048576.0,
              plain.size() / 1048576.0);

  std::string reused;
  for (size_t chunk : {size_t{1} << 20, size_t{64} << 10}) {
    measure("memcpy into a reused buffer (baseline), plain", plain, chunk, [&](std::string_view s) {
      reused.assign(s);
      return reused.size();
    });
    measure("new std::string copy (baseline), plain", plain, chunk,
            [&](std::string_view s) { return std::string(s).size(); });
    measure("strip_escapes, plain ASCII without ESC", plain, chunk,
            [&](std::string_view s) { return strip_escapes(s).size(); });
    measure("strip_escapes, coloured", coloured, chunk,
            [&](std::string_view s) { return strip_escapes(s).size(); });
    measure("append_utf8_lossy, plain ASCII", plain, chunk, [&](std::string_view s) {
      reused.clear();
      append_utf8_lossy(reused, s);
      return reused.size();
    });
    measure("append_utf8_lossy, coloured with UTF-8 names", coloured, chunk, [&](std::string_view s) {
      reused.clear();
      append_utf8_lossy(reused, s);
      return reused.size();
    });
    measure("is_valid_utf8, coloured", coloured, chunk, [&](std::string_view s) { return is_valid_utf8(s) ? 1 : 0; });
    measure("decode then strip (one flush), coloured", coloured, chunk, [&](std::string_view s) {
      reused.clear();
      append_utf8_lossy(reused, s);
      return strip_escapes(reused).size();
    });
  }
  measure_screen_text(coloured);
  return 0;
}
