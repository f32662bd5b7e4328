#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>

#include "platform/os_error.h"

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

void set_next_temp_suffixes(std::vector<std::string> suffixes) {
  std::lock_guard lock(g_test_suffixes_mutex);
  g_test_suffixes.assign(suffixes.begin(), suffixes.end());
}

Status write_file_atomic(const fs::path& target, std::string_view content, const fs::path& temp,
                         TempOnFailure on_failure, TargetLink link) {
  fs::path real = link == TargetLink::Follow ? resolve_links(target) : target;
  fs::path stem = temp.empty() || real != target ? fs::path(real.string() + ".tmp") : temp;

  mode_t mode = 0600;
  struct stat st {};
  if (::stat(real.c_str(), &st) == 0) mode = st.st_mode & 07777;

  fs::path tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = stem.string() + "-" + random_suffix();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && (errno != EEXIST || attempt + 1 == kNameAttempts)) return fail(last_os_error());
  }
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
  // The mode is set exactly (the umask does not apply) before any text goes in.
  if (::fchmod(fd, mode) != 0) return fail_with_close();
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
  int dfd = ::open(folder_of(real).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  remove_stale_siblings(stem);
  return Status::success();
}

Status write_file_atomic_at(int dir_fd, const std::string& name, std::string_view content, TargetLink link) {
  // The kernel's link to the open folder: every name below it is looked up in that folder.
  const fs::path dir = "/proc/self/fd/" + std::to_string(dir_fd);
  return write_file_atomic(dir / name, content, {}, TempOnFailure::Remove, link);
}

}  // namespace tasven::platform
