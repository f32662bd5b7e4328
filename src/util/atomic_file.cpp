#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"

namespace tasven::util {

namespace fs = std::filesystem;
using platform::last_os_error;

namespace {

// Follows symbolic links (also to a file that does not exist yet), so that the new file
// replaces the link's target, not the link.
fs::path resolve_links(fs::path p) {
  for (int hops = 0; hops < 40; ++hops) {
    std::error_code ec;
    if (!fs::is_symlink(fs::symlink_status(p, ec))) return p;
    fs::path next = fs::read_symlink(p, ec);
    if (ec) return p;
    p = next.is_absolute() ? next : p.parent_path() / next;
  }
  return p;
}

}  // namespace

Status write_file_atomic(const fs::path& target, std::string_view content, const fs::path& temp,
                         TempOnFailure on_failure) {
  fs::path real = resolve_links(target);
  fs::path tmp = temp.empty() || real != target ? fs::path(real.string() + ".tmp") : temp;

  mode_t mode = 0644;
  bool keep_mode = false;
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
    keep_mode = true;
  }
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(last_os_error());
  // Once the temp file exists, every failure removes it again (unless the caller keeps
  // it): a failed write must not leave a half-written sibling behind by accident.
  auto fail_and_remove = [&]() {
    Failure f{last_os_error()};
    if (on_failure == TempOnFailure::Remove) ::unlink(tmp.c_str());
    return Status(f);
  };
  auto fail_with_close = [&]() {
    Failure f{last_os_error()};
    ::close(fd);
    if (on_failure == TempOnFailure::Remove) ::unlink(tmp.c_str());
    return Status(f);
  };
  if (keep_mode && ::fchmod(fd, mode) != 0) return fail_with_close();
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail_with_close();
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail_with_close();
  if (::close(fd) != 0) return fail_and_remove();
  if (::rename(tmp.c_str(), real.c_str()) != 0) return fail_and_remove();
  fs::path dir = real.parent_path().empty() ? fs::path(".") : real.parent_path();
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return Status::success();
}

}  // namespace tasven::util
