/*
 * Resolves a path through realpath, and a descriptor through its link in /proc/self/fd. Both give
 * nullopt with errno set on failure.
 */
#include "platform/real_path.h"

#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "util/has_nul.h"

namespace tasven::platform {

std::optional<std::string> real_path(const std::string& path) {
  // c_str() would end at an embedded NUL, and realpath would then resolve a shorter path.
  if (util::has_nul(path)) {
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
  // readlink cuts a long target silently, so a full buffer may hold only part of it.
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

}  // namespace tasven::platform
