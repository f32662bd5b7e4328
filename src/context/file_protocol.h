#pragma once
// The rules of the "asset" protocol, which lets the page show the user's own pictures and
// videos (a wallpaper picked from disk). The page turns a path into
// "asset://localhost/" + encodeURIComponent(path); the shell answers with the file.
//
// Although any path can be named, only regular files with a picture or video extension are
// ever served: the page must not become a reader of arbitrary files (keys, configuration,
// /proc) just because a script inside it can build a URL.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/expected.h"

namespace tasven::context {

inline constexpr std::string_view kAssetOrigin = "asset://localhost";

// The file path named by a request's path component, which is "/" followed by the
// percent-encoded absolute path (still encoded, as it appears in the URI). Fails on a
// malformed escape, a NUL byte or a result that is not absolute.
Expected<std::string> decode_asset_request_path(std::string_view uri_path);

// The same for a whole request URI "asset://localhost/<encoded path>[?query][#fragment]".
Expected<std::string> asset_path_from_uri(std::string_view uri);

// The content type served for a file extension (lower-case, no dot); none for any extension
// that is not served.
std::optional<std::string_view> user_file_content_type(std::string_view extension);

struct UserFile {
  std::string path;                // with every link and "." / ".." resolved
  std::string_view content_type;
  std::uint64_t size = 0;
};

// Resolves an absolute path and checks that what it finally names is a regular file whose
// extension (of the resolved name, not of a link on the way) is a picture or video type.
// The error text says why a file is refused.
Expected<UserFile> resolve_user_file(std::string_view path);

// An open, checked user file. Owns the descriptor.
class UserFileHandle {
 public:
  UserFileHandle(UserFile info, int fd) : info_(std::move(info)), fd_(fd) {}
  UserFileHandle(UserFileHandle&& other) noexcept : info_(std::move(other.info_)), fd_(other.fd_) { other.fd_ = -1; }
  UserFileHandle& operator=(UserFileHandle&& other) noexcept;
  UserFileHandle(const UserFileHandle&) = delete;
  UserFileHandle& operator=(const UserFileHandle&) = delete;
  ~UserFileHandle();

  const UserFile& info() const { return info_; }
  int fd() const { return fd_; }
  // The size seen on the open descriptor, which is what will be read.
  void set_size(std::uint64_t size) { info_.size = size; }

 private:
  UserFile info_;
  int fd_ = -1;
};

// resolve_user_file, then opens the file and checks the descriptor again, so that a file
// swapped for a pipe or device after the check is still refused (opening a FIFO for reading
// would otherwise block the caller until someone writes to it).
Expected<UserFileHandle> open_user_file(std::string_view path);

// An HTTP Range header against a file of `size` bytes. Only a single byte range is honoured
// ("bytes=a-b", "bytes=a-", "bytes=-n"); anything else is ignored and the whole file is
// served, as HTTP allows.
enum class RangeKind {
  kIgnore,         // answer 200 with the whole file
  kRange,          // answer 206 with `length` bytes from `start`
  kUnsatisfiable,  // answer 416
};

struct ByteRange {
  RangeKind kind = RangeKind::kIgnore;
  std::uint64_t start = 0;
  std::uint64_t length = 0;
};

ByteRange parse_range_header(std::string_view header, std::uint64_t size);

// The Content-Range value for a 206 ("bytes 0-99/1000") or a 416 ("bytes */1000") answer.
std::string content_range_value(const ByteRange& range, std::uint64_t size);

}  // namespace tasven::context
