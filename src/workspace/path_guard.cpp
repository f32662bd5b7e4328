#include "workspace/path_guard.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace tasven::workspace {

std::optional<std::string> real_path(const std::string& path) {
  if (has_nul(path)) {
    errno = EINVAL;
    return std::nullopt;
  }
  char* r = ::realpath(path.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  ::free(r);
  return out;
}

std::optional<std::string> path_of_fd(int fd) {
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(PATH_MAX, '\0');
  ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n < 0) return std::nullopt;
  if (static_cast<size_t>(n) >= buf.size()) {
    errno = ENAMETOOLONG;
    return std::nullopt;
  }
  buf.resize(static_cast<size_t>(n));
  // Only a real absolute path counts (not "pipe:[…]" or a deleted file's "… (deleted)").
  if (buf.empty() || buf.front() != '/') {
    errno = ENOENT;
    return std::nullopt;
  }
  return buf;
}

bool is_within(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.substr(0, root.size()) != root) return false;
  return path.size() == root.size() || path[root.size()] == '/';
}

std::vector<std::string_view> split_pieces(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == sep) ++i;
    size_t start = i;
    while (i < text.size() && text[i] != sep) ++i;
    if (i > start) out.push_back(text.substr(start, i - start));
  }
  return out;
}

size_t component_count(std::string_view path) {
  size_t n = !path.empty() && path.front() == '/' ? 1 : 0;
  for (std::string_view piece : split_pieces(path, '/'))
    if (piece != ".") ++n;
  return n;
}

}  // namespace tasven::workspace
