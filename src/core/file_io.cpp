/*
 * Reads whole files into memory and writes whole buffers out, using system calls that may move
 * fewer bytes than asked. Both readers end in read_all; the path version opens and closes its own
 * file, while the descriptor version leaves closing to its caller.
 */
#include "core/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/os_error.h"
#include "platform/unique_fd.h"

namespace tasven::core {

namespace {

template <class Buffer>
Expected<Buffer> read_all(int fd, size_t limit) {
  constexpr size_t kChunk = 1 << 16;
  Buffer out;
  // Room for the whole file and the final empty read, so a large bundle is not copied again.
  struct stat st {};
  // The size is only a hint for the reservation; the loop below goes by what read returns, so a
  // file that grows or shrinks meanwhile is still handled.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<uint64_t>(st.st_size) <= limit)
    out.reserve(static_cast<size_t>(st.st_size) + kChunk);
  for (;;) {
    size_t used = out.size();
    // One byte past the limit is enough to know the file exceeds it.
    size_t want = std::min(kChunk, limit - used + 1);
    out.resize(used + want);
    ssize_t n = ::read(fd, out.data() + used, want);
    if (n < 0) {
      int err = errno;
      out.resize(used);
      if (err == EINTR) continue;
      return fail(platform::os_error_text(err));
    }
    out.resize(used + static_cast<size_t>(n));
    if (n == 0) break;
    // With a limit of 10, an 11-byte file arrives as 11 bytes and fails here. A 10-byte file
    // passes, and the next read, of one byte, finds the end.
    if (out.size() > limit) return fail(platform::os_error_text(EFBIG));
  }
  return out;
}

template <class Buffer>
Expected<Buffer> read_whole(const std::filesystem::path& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return fail(platform::last_os_error());
  // The largest limit that works: with SIZE_MAX the "+ 1" in read_all would wrap to a zero-byte
  // read, which looks like the end of the file.
  return read_all<Buffer>(fd.get(), SIZE_MAX - 1);
}

}  // namespace

Expected<std::vector<uint8_t>> read_file_bytes(const std::filesystem::path& path) {
  return read_whole<std::vector<uint8_t>>(path);
}

Expected<std::vector<uint8_t>> read_fd_bytes(int fd, size_t limit) { return read_all<std::vector<uint8_t>>(fd, limit); }

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::last_os_error());
    }
    if (n == 0) return fail("the write accepted no bytes");
    // After a short write, say 4 of 10 bytes, the next turn sends the other 6.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return Status::success();
}

}  // namespace tasven::core
