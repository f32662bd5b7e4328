#include "terminal/osc7.h"

#include <string.h>

#include <algorithm>

#include "util/utf8.h"

namespace tasven::terminal {

namespace {

constexpr std::string_view kIntro = "\x1b]7;file://";

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Length of the end of `raw` that may still become a report once more output follows: a
// beginning of the introducer, or the introducer and a body without terminator and without
// the control characters that would make find_osc7_folder refuse it. A report's body holds
// no ESC, so only the last ESC can start one, and only within the carry's reach of the end:
// the search for it looks no further back than that.
size_t unfinished_report(std::string_view raw) {
  const size_t reach = std::min(raw.size(), Osc7Scanner::kMaxCarry);
  const void* found = ::memrchr(raw.data() + raw.size() - reach, '\x1b', reach);
  if (found == nullptr) return 0;
  const std::string_view tail = raw.substr(static_cast<const char*>(found) - raw.data());
  if (tail.size() <= kIntro.size()) return kIntro.starts_with(tail) ? tail.size() : 0;
  if (!tail.starts_with(kIntro)) return 0;
  for (unsigned char c : tail.substr(kIntro.size()))
    if (is_control(c)) return 0;  // BEL ends it; anything else below 0x20 spoils it
  return tail.size();
}

}  // namespace

std::optional<std::string> Osc7Scanner::feed(std::string_view piece) {
  std::string joined;
  std::string_view raw = piece;
  if (!carry_.empty()) {
    joined = std::move(carry_);
    joined.append(piece);
    raw = joined;
  }
  std::optional<std::string> folder = find_osc7_folder(raw);
  carry_.assign(raw.substr(raw.size() - unfinished_report(raw)));
  return folder;
}

std::optional<std::string> find_osc7_folder(std::string_view raw) {
  const size_t intro = raw.find(kIntro);
  if (intro == std::string_view::npos) return std::nullopt;
  const size_t body = intro + kIntro.size();
  // Any ESC ends the body: the proper terminator is ESC "\", and a body cut by another
  // sequence is not a folder worth trusting.
  const size_t end = raw.find_first_of("\x07\x1b", body);
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view host_and_path = raw.substr(body, end - body);
  if (!util::is_valid_utf8(host_and_path)) return std::nullopt;
  // A report is one short sequence; line ends or other control characters before the
  // terminator mean the report was never finished and ordinary output followed it.
  for (unsigned char c : host_and_path)
    if (is_control(c)) return std::nullopt;
  const size_t slash = host_and_path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string path = percent_decode(host_and_path.substr(slash));
  // A NUL ("%00") cannot be part of a folder name and would cut the path short wherever
  // it reaches a C interface.
  if (!util::is_valid_utf8(path) || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace tasven::terminal
