#include "workspace/file_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gio/gio.h>

#include <cerrno>
#include <cstdio>

#include "platform/real_path.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "workspace/dir_reader.h"
#include "workspace/path_guard.h"
#include "platform/unique_fd.h"

namespace tasven::workspace {

using platform::last_os_error;
using platform::os_error_text;
using workspace::DirReader;
using workspace::EntryKind;
using platform::UniqueFd;

namespace {

constexpr const char* kShallowText = "Operation rejected: path is too shallow (system-level directory)";
constexpr const char* kHomeText = "Operation rejected: the home folder and the folders above it are protected";
constexpr const char* kMountText = "Operation rejected: path is a mount point";

enum class Guard { Depth, Protected };

// An entry named by a path: its parent folder's descriptor and real path, its own name.
struct Entry {
  UniqueFd parent;
  std::string parent_path;
  std::string name;
  struct stat st {};  // of the entry itself (links not followed)

  std::string path() const { return parent_path == "/" ? "/" + name : parent_path + "/" + name; }
};

// Whether `name` in `dir_fd` is the root of a mounted file system (bind mounts included
// where the kernel says so).
bool is_mount_root(int dir_fd, const char* name, const struct stat& entry, const struct stat& parent) {
  struct statx sx {};
  if (::statx(dir_fd, name, AT_SYMLINK_NOFOLLOW, STATX_TYPE, &sx) == 0 && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return entry.st_dev != parent.st_dev;
}

bool is_home_or_above(const std::string& entry_path) {
  auto home = platform::home_dir();
  if (!home) return false;
  std::string h = home->string();
  auto real = platform::real_path(h);
  for (const std::string& form : {h, real.value_or(h)}) {
    std::string f = form;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    if (workspace::is_within(f, entry_path)) return true;
  }
  return false;
}

Expected<Entry> locate(const std::string& path, Guard guard) {
  if (workspace::has_nul(path)) return fail("Invalid path: " + std::string(workspace::kNulPathText));
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::string parent_text, name;
  size_t slash = p.rfind('/');
  name = slash == std::string::npos ? p : p.substr(slash + 1);
  parent_text = slash == std::string::npos ? "." : (slash == 0 ? "/" : p.substr(0, slash));
  if (p.empty() || p == "/" || name == "." || name == "..") {
    // No own name to act on: the folder that the path leads to is the entry.
    auto real = platform::real_path(p.empty() ? "." : p);
    if (!real) return fail("Invalid path: " + last_os_error());
    if (*real == "/") return fail(kShallowText);
    slash = real->rfind('/');
    name = real->substr(slash + 1);
    parent_text = slash == 0 ? "/" : real->substr(0, slash);
  }
  Entry e;
  e.parent.reset(::open(parent_text.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!e.parent) return fail("Invalid path: " + last_os_error());
  auto parent_real = platform::path_of_fd(e.parent.get());
  if (!parent_real) return fail("Invalid path: " + last_os_error());
  e.parent_path = *parent_real;
  e.name = name;
  if (::fstatat(e.parent.get(), name.c_str(), &e.st, AT_SYMLINK_NOFOLLOW) != 0)
    return fail("Invalid path: " + last_os_error());
  if (workspace::component_count(e.path()) < 3) return fail(kShallowText);
  if (guard == Guard::Protected) {
    if (is_home_or_above(e.path())) return fail(kHomeText);
    struct stat parent_st {};
    if (S_ISDIR(e.st.st_mode) && ::fstat(e.parent.get(), &parent_st) == 0 &&
        is_mount_root(e.parent.get(), name.c_str(), e.st, parent_st))
      return fail(kMountText);
  }
  return e;
}

// ---- delete

// Whether the folder `name` of `dir_fd` holds, at any depth, the root of another mounted file
// system: EBUSY then, as rmdir would answer, 0 when it holds none, or the errno of a failed
// look. Such a tree is not moved to the trash, where emptying it would reach the mounted files.
int find_mount_below(int dir_fd, const std::string& name) {
  DirReader dir;
  if (!dir.adopt(::openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))) return dir.error();
  struct stat self {};
  if (::fstat(dir.fd(), &self) != 0) return errno;
  while (auto e = dir.next()) {
    if (e->kind != EntryKind::Folder) continue;
    std::string child(e->name);
    struct stat st {};
    if (::fstatat(dir.fd(), child.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
    if (is_mount_root(dir.fd(), child.c_str(), st, self)) return EBUSY;
    if (int err = find_mount_below(dir.fd(), child)) return err;
  }
  return 0;
}

// ---- copy

// Copies the link `name` of `src_dir` as a link: the new link `name` in `dst_dir` holds the
// same target text. What the link points to is never opened, so a link planted by someone
// else cannot turn a copy into a copy of a file of ours they may not read.
Status copy_link(int src_dir, const std::string& name, int dst_dir) {
  std::string target(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(src_dir, name.c_str(), target.data(), target.size());
    if (n < 0) return fail(last_os_error());
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);  // possibly cut short: ask again with more room
  }
  if (::symlinkat(target.c_str(), dst_dir, name.c_str()) != 0) return fail(last_os_error());
  return Status::success();
}

// Copies the regular file `name` of `src_dir` to the new file `name` in `dst_dir`. The
// source is opened without following a link; the destination is created exclusively, so
// an existing file (the source itself included) is never opened for writing.
Status copy_file(int src_dir, const std::string& name, const std::string& shown, int dst_dir) {
  struct stat st {};
  if (::fstatat(src_dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(shown + ": not a regular file or folder");
  UniqueFd in(::openat(src_dir, name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW));
  if (!in) return fail(last_os_error());
  if (::fstat(in.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail(shown + ": not a regular file or folder");
  UniqueFd out(::openat(dst_dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return fail(last_os_error());
  auto give_up = [&](int err) -> Status {
    out.reset();
    ::unlinkat(dst_dir, name.c_str(), 0);  // our own, half-written file
    return fail(os_error_text(err));
  };
  bool plain = false;
  for (;;) {
    ssize_t n;
    if (!plain) {
      n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, size_t{1} << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        plain = true;
        continue;
      }
    } else {
      char buf[1 << 16];
      n = ::read(in.get(), buf, sizeof buf);
      for (ssize_t done = 0; n > 0 && done < n;) {
        ssize_t w = ::write(out.get(), buf + done, static_cast<size_t>(n - done));
        if (w < 0) {
          if (errno == EINTR) continue;
          return give_up(errno);
        }
        done += w;
      }
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return give_up(errno);
    }
    if (n == 0) break;
  }
  if (::fchmod(out.get(), st.st_mode & 0777) != 0) return give_up(errno);
  if (::close(out.release()) != 0) return give_up(errno);
  return Status::success();
}

// Copies the folder `name` of `src_dir` to the new folder `name` of `dst_dir`, depth first.
// The first failure ends the copy; what was copied stays.
Status copy_tree(int src_dir, const std::string& name, const std::string& shown, int dst_dir) {
  DirReader src;
  if (!src.adopt(::openat(src_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)))
    return fail(os_error_text(src.error()));
  struct stat st {};
  if (::fstat(src.fd(), &st) != 0) return fail(last_os_error());
  // Owner-writable while it fills; the source's permissions come at the end.
  if (::mkdirat(dst_dir, name.c_str(), 0700) != 0) return fail(last_os_error());
  UniqueFd dst(::openat(dst_dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dst) return fail(last_os_error());
  while (auto e = src.next()) {
    std::string child(e->name);
    std::string child_shown = shown + "/" + child;
    Status s;
    switch (e->kind) {
      case EntryKind::Folder: s = copy_tree(src.fd(), child, child_shown, dst.get()); break;
      case EntryKind::File: s = copy_file(src.fd(), child, child_shown, dst.get()); break;
      case EntryKind::Link: s = copy_link(src.fd(), child, dst.get()); break;
      case EntryKind::Other: s = fail(child_shown + ": not a regular file or folder"); break;
    }
    if (!s) return s;
  }
  if (::fchmod(dst.get(), st.st_mode & 0777) != 0) return fail(last_os_error());
  return Status::success();
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A backslash is an ordinary character of a name here, as every character but "/" and NUL is.
bool is_plain_name(const std::string& n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string::npos && n.find('\0') == std::string::npos;
}

// rename without replacing; false with errno when the file system cannot say "no replace".
int rename_no_replace(int from_dir, const std::string& from, int to_dir, const std::string& to) {
  if (::renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // No RENAME_NOREPLACE here (some network and FUSE file systems): test, then rename.
  struct stat st {};
  if (::fstatat(to_dir, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (::renameat(from_dir, from.c_str(), to_dir, to.c_str()) != 0) return errno;
  return 0;
}

}  // namespace

Status fs_delete(const std::string& path) {
  auto e = locate(path, Guard::Protected);
  if (!e) return fail(e.error());
  if (S_ISDIR(e->st.st_mode)) {
    if (int err = find_mount_below(e->parent.get(), e->name)) return fail("Delete failed: " + os_error_text(err));
  }
  // The entry goes to the user's trash (the freedesktop.org layout: files/ and info/ under
  // $XDG_DATA_HOME/Trash, or the .Trash-$uid folder at the top of another file system), so
  // a mistaken click can be undone. Where no trash can be used, nothing is removed.
  GFile* file = g_file_new_for_path(e->path().c_str());
  GError* error = nullptr;
  bool trashed = g_file_trash(file, nullptr, &error);
  g_object_unref(file);
  if (trashed) return Status::success();
  std::string text = error ? error->message : "unknown error";
  g_clear_error(&error);
  return fail("Delete failed: the entry could not be moved to the trash: " + text);
}

Status fs_rename(const std::string& path, const std::string& new_name) {
  auto e = locate(path, Guard::Protected);
  if (!e) return fail(e.error());
  if (e->name.empty()) return fail("No parent directory");
  if (!is_plain_name(new_name)) return fail("Rename failed: the new name must be one plain name: " + new_name);
  if (new_name == e->name) return Status::success();
  int err = rename_no_replace(e->parent.get(), e->name, e->parent.get(), new_name);
  if (err == EEXIST) {
    // A change of letter case only, on a file system that ignores case: the "existing"
    // entry is the entry itself.
    struct stat other {};
    if (::fstatat(e->parent.get(), new_name.c_str(), &other, AT_SYMLINK_NOFOLLOW) == 0 && same_file(other, e->st))
      err = ::renameat(e->parent.get(), e->name.c_str(), e->parent.get(), new_name.c_str()) == 0 ? 0 : errno;
  }
  if (err) return fail("Rename failed: " + os_error_text(err));
  return Status::success();
}

Status fs_paste(const std::string& action, const std::string& src_path, const std::string& target_dir) {
  const bool cut = action == "cut";
  auto source = locate(src_path, cut ? Guard::Protected : Guard::Depth);
  if (!source) return fail(source.error());
  if (workspace::has_nul(target_dir)) return fail("Invalid target directory: " + std::string(workspace::kNulPathText));
  auto target = platform::real_path(target_dir);
  if (!target) return fail("Invalid target directory: " + last_os_error());
  if (workspace::component_count(*target) < 3) return fail("Operation rejected: target is a system-level directory");
  if (source->name.empty()) return fail("Invalid source path");
  if (!cut && action != "copy") return fail("Unknown action: " + action);

  const char* prefix = cut ? "Move failed: " : (S_ISDIR(source->st.st_mode) ? "Copy dir failed: " : "Copy failed: ");
  UniqueFd target_fd(::open(target->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!target_fd) return fail(prefix + last_os_error());
  const bool same_folder = *target == source->parent_path;

  if (cut) {
    if (same_folder) return Status::success();  // already there
    int err = rename_no_replace(source->parent.get(), source->name, target_fd.get(), source->name);
    if (err) return fail(prefix + os_error_text(err));
    return Status::success();
  }

  const std::string shown = source->path();
  if (S_ISDIR(source->st.st_mode)) {
    if (workspace::is_within(*target, shown)) return fail(std::string(prefix) + "a folder cannot be copied into itself");
    Status s = copy_tree(source->parent.get(), source->name, shown, target_fd.get());
    if (!s) return fail(prefix + s.error());
    return Status::success();
  }
  // The same file under the same name or through another link to it: copying would
  // truncate the source.
  struct stat src_st {}, dst_st {};
  bool onto_itself = same_folder;
  if (!onto_itself && ::fstatat(source->parent.get(), source->name.c_str(), &src_st, 0) == 0 &&
      ::fstatat(target_fd.get(), source->name.c_str(), &dst_st, 0) == 0)
    onto_itself = same_file(src_st, dst_st);
  if (onto_itself) return fail(std::string(prefix) + "the destination is the source itself");
  // A link pasted alone is copied as a link too, as `cp -R` and file managers do.
  Status s = S_ISLNK(source->st.st_mode) ? copy_link(source->parent.get(), source->name, target_fd.get())
                                          : copy_file(source->parent.get(), source->name, shown, target_fd.get());
  if (!s) return fail(prefix + s.error());
  return Status::success();
}

}  // namespace tasven::workspace
