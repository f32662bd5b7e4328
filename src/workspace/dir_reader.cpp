/*
 * Turns a folder path, or a name below an already open reader, into a stream of entries with their
 * kinds. Both ways of opening hand a raw descriptor to one routine that owns it from then on, and
 * entries are then pulled one at a time until nothing comes back.
 */
#include "workspace/dir_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace tasven::workspace {

namespace {

EntryKind kind_of_mode(mode_t m) {
  if (S_ISREG(m)) return EntryKind::File;
  if (S_ISDIR(m)) return EntryKind::Folder;
  if (S_ISLNK(m)) return EntryKind::Link;
  return EntryKind::Other;
}

}  // namespace

DirReader::~DirReader() {
  if (dir_) ::closedir(dir_);
}

bool DirReader::adopt(int fd) {
  if (dir_) {
    ::closedir(dir_);
    dir_ = nullptr;
  }
  if (fd < 0) {
    error_ = errno;
    return false;
  }
  dir_ = ::fdopendir(fd);
  if (!dir_) {
    // Saved before the close below, which may overwrite errno; a failed fdopendir leaves the
    // descriptor with us to close.
    error_ = errno;
    ::close(fd);
    return false;
  }
  return true;
}

bool DirReader::open(const std::string& path) {
  return adopt(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool DirReader::open_below(const DirReader& parent, std::string_view name) {
  // Listing names end in NUL already; other callers' views may not.
  std::string z(name);
  return adopt(::openat(parent.fd(), z.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

int DirReader::fd() const { return dir_ ? ::dirfd(dir_) : -1; }

std::optional<ListedEntry> DirReader::next() {
  if (!dir_) return std::nullopt;
  for (;;) {
    // Cleared on each pass, since readdir returns null both at the end and on failure and only a
    // failure sets errno.
    errno = 0;
    dirent* e = ::readdir(dir_);
    if (!e) return std::nullopt;
    if (is_dot_name(e->d_name)) continue;
    EntryKind kind;
    switch (e->d_type) {
      case DT_REG: kind = EntryKind::File; break;
      case DT_DIR: kind = EntryKind::Folder; break;
      case DT_LNK: kind = EntryKind::Link; break;
      case DT_UNKNOWN: {
        struct stat st {};
        // Looked up relative to the open folder, without following, so a link is reported as Link
        // and not as its target's kind.
        if (::fstatat(fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        kind = kind_of_mode(st.st_mode);
        break;
      }
      default: kind = EntryKind::Other;
    }
    return ListedEntry{std::string_view(e->d_name), kind};
  }
}

}  // namespace tasven::workspace
