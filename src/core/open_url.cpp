#include "core/open_url.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <array>
#include <memory>
#include <system_error>
#include <thread>

#include "core/file_io.h"
#include "platform/spawn.h"
#include "util/percent.h"

namespace tasven::core {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

bool ends_with_desktop(std::string_view path) {
  constexpr std::string_view kSuffix = ".desktop";
  return path.size() >= kSuffix.size() && iequals(path.substr(path.size() - kSuffix.size()), kSuffix);
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_scheme_char(char c) { return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

// The scheme before the first ":", or empty when the text does not start with one.
std::string_view scheme_of(std::string_view url) {
  size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(url[0])) return {};
  for (size_t i = 1; i < colon; ++i)
    if (!is_scheme_char(url[i])) return {};
  return url.substr(0, colon);
}

std::string file_refusal(std::string_view rest) {
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    size_t slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !iequals(host, "localhost")) return "a file address on another host";
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
  }
  if (!rest.starts_with("/")) return "a file address without an absolute path";
  const std::string path = util::percent_decode(rest);
  if (has_nul(path)) return "the address holds a NUL character";
  if (ends_with_desktop(path)) return "a file address that names a .desktop launcher";

  // What the opener would really open: the file at the end of any links.
  std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
  if (real && ends_with_desktop(real.get())) return "a file address that names a .desktop launcher";
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0)
    return "a file address that names an executable file";
  return {};
}

}  // namespace

std::string open_url_refusal(std::string_view url) {
  for (char c : url) {
    if (c == '\0') return "the address holds a NUL character";
    if ((static_cast<unsigned char>(c) < 0x20) || c == 0x7f) return "the address holds a control character";
  }
  if (url.starts_with("-")) return "the address starts with \"-\"";
  std::string_view scheme = scheme_of(url);
  if (scheme.empty()) return "the address has no scheme";
  for (std::string_view allowed : {"http", "https", "mailto"})
    if (iequals(scheme, allowed)) return {};
  if (iequals(scheme, "file")) return file_refusal(url.substr(scheme.size() + 1));
  return "the scheme \"" + std::string(scheme) + "\" is not opened (only http, https, mailto and file)";
}

Status open_url(const std::string& url) {
  if (std::string why = open_url_refusal(url); !why.empty()) return fail("Failed to open URL: " + why);
  platform::SpawnOptions options;
  options.argv = {"xdg-open", url};
  auto child = platform::spawn_process(options);
  if (!child) return fail("Failed to open URL: " + child.error());
  // The opener may run as long as the program it starts; nobody waits for it, but it must
  // not stay behind as a zombie.
  try {
    std::thread([pid = child->pid] { (void)platform::wait_process(pid); }).detach();
  } catch (const std::system_error&) {
    // No thread to spare: the opener is running all the same, and stays a zombie once done.
  }
  return Status::success();
}

}  // namespace tasven::core
