#include "terminal/osc7.h"

#include "util/utf8.h"

namespace tasven::terminal {
std::optional<std::string> find_osc7_folder(std::string_view raw) {
  constexpr std::string_view kIntro = "\x1b]7;file://";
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
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  const size_t slash = host_and_path.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string path = percent_decode(host_and_path.substr(slash));
  // A NUL ("%00") cannot be part of a folder name and would cut the path short wherever
  // it reaches a C interface.
  if (!util::is_valid_utf8(path) || path.find('\0') != std::string::npos) return std::nullopt;
  return path;
}

}  // namespace tasven::terminal
