#include "platform/own_program.h"

#include <fcntl.h>

#include <string>

#include "platform/os_error.h"

namespace tasven::platform {

namespace {

const char* type_problem(mode_t type, mode_t wanted) {
  if (type == S_IFLNK) return " is a link";
  return wanted == S_IFDIR ? " is not a folder" : " is not a file";
}

// One part of the way: a folder or the file (`wanted`, as S_IFMT gives it) that belongs to
// `user` or root and that no one else can write. Nobody else can rename or remove the
// entries of a sticky folder that are not theirs, so such a folder may be open to all.
Status check_part(const std::string& shown, const struct stat& st, mode_t wanted, uid_t user) {
  if ((st.st_mode & S_IFMT) != wanted) return fail(shown + type_problem(st.st_mode & S_IFMT, wanted));
  if (st.st_uid != user && st.st_uid != 0)
    return fail(shown + " belongs to another user (uid " + std::to_string(st.st_uid) + ")");
  const bool sticky_folder = wanted == S_IFDIR && (st.st_mode & S_ISVTX) != 0;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0 && !sticky_folder) return fail(shown + " can be written by other users");
  return Status::success();
}

}  // namespace

Expected<OwnProgram> open_own_program(const std::filesystem::path& path, uid_t user) {
  if (!path.is_absolute() || !path.has_filename()) return fail(path.string() + ": not the absolute path of a file");
  UniqueFd at(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!at) return fail("/: " + last_os_error());
  struct stat st {};
  if (::fstat(at.get(), &st) != 0) return fail("/: " + last_os_error());
  if (auto s = check_part("/", st, S_IFDIR, user); !s) return fail(s.error());

  std::filesystem::path reached = "/";
  const std::filesystem::path relative = path.relative_path();
  for (auto part = relative.begin(); part != relative.end(); ++part) {
    const std::string name = part->string();
    if (name.empty()) continue;
    // Each step is taken from the folder just checked, and goes down from it.
    if (name == "." || name == "..") return fail(path.string() + ": not the absolute path of a file");
    reached /= name;
    const bool last = std::next(part) == relative.end();
    UniqueFd next(::openat(at.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next) return fail(reached.string() + ": " + last_os_error());
    if (::fstat(next.get(), &st) != 0) return fail(reached.string() + ": " + last_os_error());
    if (auto s = check_part(reached.string(), st, last ? S_IFREG : S_IFDIR, user); !s) return fail(s.error());
    at = std::move(next);
  }
  return OwnProgram{std::move(at), st};
}

bool still_the_checked_program(const std::filesystem::path& path, const OwnProgram& checked) {
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return false;
  const struct stat& was = checked.st;
  return now.st_dev == was.st_dev && now.st_ino == was.st_ino && now.st_mtim.tv_sec == was.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == was.st_mtim.tv_nsec && now.st_ctim.tv_sec == was.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == was.st_ctim.tv_nsec;
}

}  // namespace tasven::platform
