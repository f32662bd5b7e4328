/*
 * Holds the text, time and path rules from which the readers build their records. The path
 * functions and trim_space return views into their argument, which must outlive the result. Only
 * cwd_from_folder_name asks the file system, to confirm a folder path decoded from a name.
 */
#include "workspace/session_text.h"

#include <vector>

#include "util/unicode_space.h"
#include "util/utf8.h"

namespace tasven::workspace {

std::string title_from_text(std::string_view text) {
  std::string out;
  // Enough for 40 characters of up to 4 bytes each and the three dots: 163 bytes at most.
  out.reserve(std::min(text.size(), kTitleChars * 4) + 3);
  size_t chars = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Continuation bytes (10xxxxxx) are not counted, so the cut falls before the 41st character
    // and never inside one; exactly 40 characters stay whole.
    if ((c & 0xC0) != 0x80 && ++chars > kTitleChars) {
      out += "...";
      return out;
    }
    out += c == '\n' ? ' ' : static_cast<char>(c);
  }
  return out;
}

std::string_view trim_space(std::string_view text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t n = util::space_at(text, start);
    if (n == 0) break;
    start += n;
  }
  return util::trim_end(text.substr(start));
}

bool is_injected_text(std::string_view text) {
  std::string_view t = trim_space(text);
  for (std::string_view marker : kInjectedTextMarkers)
    if (t.substr(0, marker.size()) == marker) return true;
  return false;
}

uint32_t turns_from_count(uint32_t count) {
  if (count == 0) return 0;
  // Widened to 64 bits, because adding 1 to the largest uint32_t would wrap to 0.
  return static_cast<uint32_t>((uint64_t{count} + 1) / 2);
}

std::string millis_text(const struct timespec& t) {
  // A negative second would become a huge number in the unsigned sum below.
  if (t.tv_sec < 0) return {};
  uint64_t ms = static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec) / 1000000u;
  return std::to_string(ms);
}

std::string decode_drive_folder_name(std::string_view name) {
  size_t cut = name.find("--");
  if (cut == std::string_view::npos) return {};
  std::string out(name.substr(0, cut));
  out += ":\\";
  name.remove_prefix(cut + 2);
  for (;;) {
    cut = name.find("--");
    // At the last piece cut is npos, so substr takes all that is left before the loop ends.
    out += name.substr(0, cut);
    if (cut == std::string_view::npos) break;
    out += '\\';
    name.remove_prefix(cut + 2);
  }
  return out;
}

namespace {

bool is_existing_folder(const std::string& path) {
  struct stat st {};
  // The leading slash is required so that a relative candidate is not looked up in the current
  // folder.
  return !path.empty() && path.front() == '/' && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// "-home-me-app" -> "/home/me/app". The tools write every "/" of the project path as "-",
// so the decoding is a guess that only the existence test confirms.
std::string decode_slash_folder_name(std::string_view name) {
  if (name.size() < 2 || name.front() != '-' || name.find("--") != std::string_view::npos || name.back() == '-')
    return {};
  std::string out(name);
  // Dashes inside a name turn as well: "-home-me-my-app" becomes "/home/me/my/app".
  for (char& c : out)
    if (c == '-') c = '/';
  return out;
}

}  // namespace

std::string cwd_from_folder_name(std::string_view name) {
  // A drive path is relative here ("C:\work" is one odd file name) and is never taken.
  for (std::string candidate : {decode_drive_folder_name(name), decode_slash_folder_name(name)})
    if (is_existing_folder(candidate)) return candidate;
  return {};
}

namespace {

std::string_view without_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return path;
}

}  // namespace

std::string_view file_name_of(std::string_view path) {
  path = without_trailing_slashes(path);
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string_view parent_of(std::string_view path) {
  path = without_trailing_slashes(path);
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  // The parent of "/a" is "/", and so is that of "/" itself; a loop that climbs must stop there.
  if (slash == 0) return path.substr(0, 1);
  return without_trailing_slashes(path.substr(0, slash));
}

std::optional<std::string_view> extension_of(std::string_view name) {
  size_t dot = name.rfind('.');
  // ".profile" has no extension, while "a." has an empty one.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

std::string_view stem_of(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

}  // namespace tasven::workspace
