#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tasven::platform {

namespace fs = std::filesystem;

namespace {

constexpr size_t kSuffixLength = 12;
constexpr std::string_view kSuffixAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
// A save takes milliseconds; a sibling this old belongs to a save that will never finish.
constexpr time_t kStaleSeconds = 60;
// Names are random, so a taken one is either chance or someone planting files ahead of us.
constexpr int kNameAttempts = 100;

std::mutex g_test_suffixes_mutex;
std::deque<std::string> g_test_suffixes;

std::string random_suffix() {
  {
    std::lock_guard lock(g_test_suffixes_mutex);
    if (!g_test_suffixes.empty()) {
      std::string next = std::move(g_test_suffixes.front());
      g_test_suffixes.pop_front();
      return next;
    }
  }
  unsigned char bytes[kSuffixLength];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      // No random source (a kernel before 3.17): the clock and pid still make a collision
      // unlikely, and O_EXCL turns any collision into another attempt.
      timespec ts{};
      ::clock_gettime(CLOCK_MONOTONIC, &ts);
      uint64_t mix = static_cast<uint64_t>(ts.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(::getpid());
      for (; got < sizeof bytes; ++got, mix = mix * 6364136223846793005ull + 1442695040888963407ull)
        bytes[got] = static_cast<unsigned char>(mix >> 56);
      break;
    }
    got += static_cast<size_t>(n);
  }
  std::string out;
  for (unsigned char b : bytes) out.push_back(kSuffixAlphabet[b % kSuffixAlphabet.size()]);
  return out;
}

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

fs::path folder_of(const fs::path& p) { return p.parent_path().empty() ? fs::path(".") : p.parent_path(); }

// Removes siblings left by earlier saves that never finished: only regular files of ours,
// by name, never through a link. Failures are ignored; the next save tries again.
void remove_stale_siblings(const fs::path& stem) {
  const std::string stem_name = stem.filename().string();
  DIR* dir = ::opendir(folder_of(stem).c_str());
  if (!dir) return;
  const int dfd = ::dirfd(dir);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  while (dirent* entry = ::readdir(dir)) {
    if (!is_temp_sibling_name(entry->d_name, stem_name)) continue;
    struct stat st {};
    if (::fstatat(dfd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (now.tv_sec - st.st_mtim.tv_sec < kStaleSeconds) continue;
    ::unlinkat(dfd, entry->d_name, 0);
  }
  ::closedir(dir);
}

}  // namespace

bool is_temp_sibling_name(std::string_view name, std::string_view stem) {
  if (name.size() != stem.size() + 1 + kSuffixLength || !name.starts_with(stem) || name[stem.size()] != '-')
    return false;
  for (char c : name.substr(stem.size() + 1))
    if (kSuffixAlphabet.find(c) == std::string_view::npos) return false;
  return true;
}

bool is_any_temp_sibling_name(std::string_view name) {
  constexpr std::string_view kStemEnd = ".tmp";
  if (name.size() <= kStemEnd.size() + 1 + kSuffixLength) return false;
  const std::string_view stem = name.substr(0, name.size() - 1 - kSuffixLength);
  return stem.ends_with(kStemEnd) && is_temp_sibling_name(name, stem);
}

Expected<UniqueFd> open_own_folder(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(dir.string() + ": " + last_os_error());
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (!fd) {
    const int err = errno;
    if (::lstat(dir.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return fail(dir.string() + ": it is a link");
    return fail(dir.string() + ": " + os_error_text(err));
  }
  if (::fstat(fd.get(), &st) != 0) return fail(dir.string() + ": " + last_os_error());
  if (st.st_uid != ::geteuid()) return fail(dir.string() + ": it belongs to another user");
  return fd;
}

void set_next_temp_suffixes(std::vector<std::string> suffixes) {
  std::lock_guard lock(g_test_suffixes_mutex);
  g_test_suffixes.assign(suffixes.begin(), suffixes.end());
}

namespace {

// A temporary sibling just made, open for writing.
struct TempSibling {
  int fd = -1;
  fs::path path;
};

// Makes a new temporary sibling of `stem` with mode `mode` (the umask does not apply).
Expected<TempSibling> make_temp_sibling(const fs::path& stem, mode_t mode) {
  TempSibling temp;
  for (int attempt = 0; temp.fd < 0; ++attempt) {
    temp.path = stem.string() + "-" + random_suffix();
    temp.fd = ::open(temp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (temp.fd < 0 && (errno != EEXIST || attempt + 1 == kNameAttempts)) return fail(last_os_error());
  }
  // The mode is set before any text goes in.
  if (::fchmod(temp.fd, mode) != 0) {
    Failure f{last_os_error()};
    ::close(temp.fd);
    ::unlink(temp.path.c_str());
    return f;
  }
  return temp;
}

bool write_all(int fd, std::string_view content) {
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

void sync_folder_of(const fs::path& file) {
  int dfd = ::open(folder_of(file).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// The permission bits of the file at `path`; 0600 when there is none.
mode_t mode_of_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0600;
}

}  // namespace

Status write_file_atomic(const fs::path& target, std::string_view content, const fs::path& temp,
                         TempOnFailure on_failure, TargetLink link) {
  fs::path real = link == TargetLink::Follow ? resolve_links(target) : target;
  fs::path stem = temp.empty() || real != target ? fs::path(real.string() + ".tmp") : temp;

  auto made = make_temp_sibling(stem, mode_of_file(real));
  if (!made) return fail(made.error());
  const int fd = made->fd;
  const fs::path& tmp = made->path;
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
  if (!write_all(fd, content)) return fail_with_close();
  if (::fsync(fd) != 0) return fail_with_close();
  if (::close(fd) != 0) return fail_and_remove();
  if (::rename(tmp.c_str(), real.c_str()) != 0) return fail_and_remove();
  sync_folder_of(real);
  remove_stale_siblings(stem);
  return Status::success();
}

namespace {

// Reads into `into` from offset `at` on until it is full or the file ends; the new length,
// or none on an error.
std::optional<size_t> read_on(int fd, std::string& into, size_t at) {
  while (at < into.size()) {
    ssize_t n = ::read(fd, into.data() + at, into.size() - at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    at += static_cast<size_t>(n);
  }
  return at;
}

// Whether the file at `path` (not through a link) is the one `seen` describes and still
// holds its text. A text rewritten in place keeps the file; one renamed over it does not.
bool holds_as_seen(const fs::path& path, const FileSnapshot& seen) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return false;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || st.st_dev != seen.dev || st.st_ino != seen.ino) return false;
  if (static_cast<uint64_t>(st.st_size) != seen.text.size()) return false;
  std::string text(seen.text.size() + 1, '\0');
  auto got = read_on(fd.get(), text, 0);
  return got && *got == seen.text.size() && text.compare(0, *got, seen.text) == 0;
}

bool still_as_seen(const fs::path& path, const FileSnapshot& seen) {
  if (seen.exists) return holds_as_seen(path, seen);
  struct stat st {};
  return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool is_file(const fs::path& path, const struct stat& of) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == of.st_dev && st.st_ino == of.st_ino;
}

// Renames our temporary file `from` to `to` unless `to` exists; 0 or the error. A file
// system without the flag gets a hard link, which refuses a taken name as well.
int rename_no_replace(const fs::path& from, const fs::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

int exchange(const fs::path& a, const fs::path& b) {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

std::string size_text(size_t bytes) {
  if (bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

Expected<FileSnapshot> read_file_snapshot(const fs::path& path, size_t max_bytes) {
  // Not blocking: a pipe at the path would otherwise hold the open until a writer came.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return FileSnapshot{};
    if (errno == ELOOP) return fail("it is a link");
    return fail(last_os_error());
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail("it is not a regular file");
  const std::string too_large = "it is larger than " + size_text(max_bytes);
  if (static_cast<uint64_t>(st.st_size) > max_bytes) return fail(too_large);
  FileSnapshot out{true, st.st_dev, st.st_ino, std::string()};
  // One byte more than fstat said, to see the end; the file may have grown since.
  out.text.resize(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    auto now = read_on(fd.get(), out.text, got);
    if (!now) return fail(last_os_error());
    got = *now;
    if (got < out.text.size()) break;
    if (got > max_bytes) return fail(too_large);
    out.text.resize(std::min(out.text.size() * 2, max_bytes + 1));
  }
  out.text.resize(got);
  return out;
}

Expected<Replaced> replace_file_if_unchanged(const fs::path& target, std::string_view content,
                                             const FileSnapshot& seen) {
  const fs::path& real = target;
  const fs::path stem = real.string() + ".tmp";
  auto made = make_temp_sibling(stem, mode_of_file(real));
  if (!made) return fail(made.error());
  UniqueFd fd(made->fd);
  const fs::path& tmp = made->path;
  auto fail_and_remove = [&](int err) -> Expected<Replaced> {
    ::unlink(tmp.c_str());
    return fail(os_error_text(err));
  };
  struct stat mine {};
  if (!write_all(fd.get(), content) || ::fstat(fd.get(), &mine) != 0) return fail_and_remove(errno);

  // Everything from the read up to here is the window in which another writer's change
  // would be lost; the flush to disk is kept out of it (it comes once the file is in place).
  if (!still_as_seen(real, seen)) {
    ::unlink(tmp.c_str());
    return Replaced::FileChanged;
  }
  if (!seen.exists) {
    if (int err = rename_no_replace(tmp, real); err != 0) {
      if (err == EEXIST) {
        ::unlink(tmp.c_str());
        return Replaced::FileChanged;
      }
      return fail_and_remove(err);
    }
  } else if (int err = exchange(tmp, real); err == EINVAL || err == ENOSYS) {
    // The file system cannot exchange: the check above is all there is.
    if (::rename(tmp.c_str(), real.c_str()) != 0) return fail_and_remove(errno);
  } else if (err != 0) {
    if (err == ENOENT) {
      ::unlink(tmp.c_str());
      return Replaced::FileChanged;
    }
    return fail_and_remove(err);
  } else {
    // `tmp` now names the file that was replaced: the one read, unless another writer
    // replaced or rewrote it between the check and the exchange. Then its file goes back
    // and the caller merges again from it.
    if (!holds_as_seen(tmp, seen)) {
      // Should a third writer have replaced ours between the two exchanges, the newest
      // file stays.
      if (exchange(tmp, real) == 0 && !is_file(tmp, mine)) exchange(tmp, real);
      ::unlink(tmp.c_str());
      return Replaced::FileChanged;
    }
    ::unlink(tmp.c_str());
  }
  if (::fsync(fd.get()) != 0 || fd.close() != 0) return fail(last_os_error());
  sync_folder_of(real);
  remove_stale_siblings(stem);
  return Replaced::Yes;
}

Expected<Replaced> remove_file_if_unchanged(const fs::path& path, const FileSnapshot& seen) {
  if (!seen.exists) return still_as_seen(path, seen) ? Replaced::Yes : Replaced::FileChanged;
  if (!still_as_seen(path, seen)) return Replaced::FileChanged;
  // Moved aside under a fresh name first (one step, so nothing is lost), and looked at there.
  const fs::path aside = path.string() + ".tmp-" + random_suffix();
  if (::rename(path.c_str(), aside.c_str()) != 0) {
    if (errno == ENOENT) return Replaced::FileChanged;
    return fail(last_os_error());
  }
  if (!holds_as_seen(aside, seen)) {
    // Another writer came between: its file goes back, unless a newer one has taken the name.
    if (rename_no_replace(aside, path) != 0) ::unlink(aside.c_str());
    return Replaced::FileChanged;
  }
  ::unlink(aside.c_str());
  sync_folder_of(path);
  return Replaced::Yes;
}

Status write_file_atomic_at(int dir_fd, const std::string& name, std::string_view content, TargetLink link) {
  // The kernel's link to the open folder: every name below it is looked up in that folder.
  const fs::path dir = "/proc/self/fd/" + std::to_string(dir_fd);
  return write_file_atomic(dir / name, content, {}, TempOnFailure::Remove, link);
}

}  // namespace tasven::platform
