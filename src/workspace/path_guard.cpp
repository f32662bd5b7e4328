/*
 * Compares and splits slash-separated paths purely as text: the file system is not asked, so links
 * and ".." are not resolved.
 */
#include "workspace/path_guard.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

namespace tasven::workspace {

bool is_within(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  // Without this case "/a" under "/" would be judged by path[1], the letter 'a', and refused.
  if (root == "/") return !path.empty() && path.front() == '/';
  if (path.substr(0, root.size()) != root) return false;
  // A shared prefix is not enough: "/a/bc" begins with "/a/b" but does not lie within it.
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
