#pragma once
// A private folder for harnesses that must hand their input to a reader as a file. Made once
// per process, removed at exit.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace tasven::fuzz {

inline const std::filesystem::path& scratch_folder() {
  static const std::filesystem::path folder = [] {
    std::string dir = (std::filesystem::temp_directory_path() / "tasven-fuzz-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    static const std::string made = dir;
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    });
    return std::filesystem::path(dir);
  }();
  return folder;
}

// Replaces `path` with a new file holding `bytes` (a fresh file each time: truncating and
// rewriting one makes ext4 flush it to disk first), making the folders above it.
inline void put_fresh_file(const std::filesystem::path& path, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(path.parent_path(), ignored);
  ::unlink(path.c_str());
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) std::abort();
  for (size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) std::abort();
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace tasven::fuzz
