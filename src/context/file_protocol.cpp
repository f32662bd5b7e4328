/*
 * Turns a request URI for a user's file into an opened, checked descriptor, and works out which
 * bytes a Range header asks for. asset_path_from_uri strips the origin and decodes the path.
 * open_user_file then resolves links, checks kind and extension through resolve_user_file, opens
 * the file and checks the descriptor once more. The size taken from that descriptor is the one to
 * give to parse_range_header and content_range_value, so that the ranges match what is read.
 * Failures travel back as Expected errors with a readable text.
 */
#include "context/file_protocol.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <memory>

#include "platform/os_error.h"

namespace tasven::context {
namespace {

struct MediaType {
  std::string_view extension;
  std::string_view content_type;
};

// The one list of served types: it decides both the lookup and the extensions named in the refusal
// message. Entries must be lower-case and without a dot, because lookups compare exactly against
// an already lowered extension.
constexpr std::array<MediaType, 8> kMediaTypes = {{
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"bmp", "image/bmp"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
}};

// Returns -1 for anything but a hex digit, which callers can also use to stand for a missing
// character.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The lower-cased extension of the last path component; empty for none. A leading dot
// marks a hidden file, not an extension (".png" has none).
std::string lower_extension(std::string_view path) {
  std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  std::string ext(name.substr(dot + 1));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

std::string refused_type_text(std::string_view resolved) {
  std::string text = "Only picture and video files can be loaded (";
  for (std::size_t i = 0; i < kMediaTypes.size(); ++i) {
    if (i) text += ", ";
    text += kMediaTypes[i].extension;
  }
  text += "): ";
  text += resolved;
  return text;
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Digits only, at least one. Values beyond 64 bits saturate: a first byte that large is
// past any file and a last byte or suffix that large covers all of it, so nothing is lost.
bool parse_position(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests for overflow before multiplying. With v = 1844674407370955161, a next digit 5 still
    // gives exactly 2^64 - 1, while 6 saturates. Once saturated v stays at kMax, and the loop goes
    // on so that a later non-digit still fails.
    v = v > (kMax - d) / 10 ? kMax : v * 10 + d;
  }
  out = v;
  return true;
}

// Folds ASCII letters only, independent of the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Strips the URI's own slash, then decodes exactly once. "/%2Fhome%2Fa.png" gives "/home/a.png",
// whereas "/home/a.png" leaves "home/a.png" and fails as not absolute. An escaped percent sign
// stays text: "%2541" becomes "%41", not "A".
Expected<std::string> decode_asset_request_path(std::string_view uri_path) {
  if (uri_path.empty() || uri_path.front() != '/') return fail("Malformed file request path");
  uri_path.remove_prefix(1);
  std::string out;
  out.reserve(uri_path.size());
  for (std::size_t i = 0; i < uri_path.size(); ++i) {
    char c = uri_path[i];
    if (c == '%') {
      // An escape cut off by the end of the input, such as "%4", yields -1 for the missing digit
      // and is refused like a bad one.
      int hi = i + 1 < uri_path.size() ? hex_value(uri_path[i + 1]) : -1;
      int lo = i + 2 < uri_path.size() ? hex_value(uri_path[i + 2]) : -1;
      if (hi < 0 || lo < 0) return fail("Malformed percent escape in file request path");
      c = static_cast<char>(hi * 16 + lo);
      // Skips the two digits; the loop's own increment skips the percent sign.
      i += 2;
    }
    // A NUL would cut the path short at the system call and name a different file.
    if (c == '\0') return fail("File request path contains a NUL byte");
    out.push_back(c);
  }
  if (out.empty() || out.front() != '/') return fail("File request does not name an absolute path");
  return out;
}

Expected<std::string> asset_path_from_uri(std::string_view uri) {
  if (uri.substr(0, kAssetOrigin.size()) != kAssetOrigin) return fail("Not a file request URI");
  std::string_view rest = uri.substr(kAssetOrigin.size());
  // encodeURIComponent escapes "?" and "#", so raw ones start the query or fragment.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.empty() || rest.front() != '/') return fail("Not a file request URI");
  return decode_asset_request_path(rest);
}

std::optional<std::string_view> user_file_content_type(std::string_view extension) {
  for (const MediaType& m : kMediaTypes) {
    if (m.extension == extension) return m.content_type;
  }
  return std::nullopt;
}

Expected<UserFile> resolve_user_file(std::string_view path) {
  // Repeated here because a caller may pass a path that never went through the decoder, and
  // c_str() below would end at the NUL.
  if (path.find('\0') != std::string_view::npos) return fail("File path contains a NUL byte");
  if (path.empty() || path.front() != '/') return fail("Not an absolute path: " + std::string(path));
  std::string requested(path);
  // With a null buffer realpath allocates the result with malloc, so it must be released with
  // free. It fails when a component of the path does not exist.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(requested.c_str(), nullptr), &std::free);
  if (!real) return fail("Cannot open " + requested + ": " + platform::last_os_error());
  std::string resolved(real.get());

  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) return fail("Cannot open " + resolved + ": " + platform::last_os_error());
  // S_ISREG refuses directories, devices, sockets and pipes before anything is opened.
  if (!S_ISREG(st.st_mode)) return fail("Not a regular file: " + resolved);

  // Uses the resolved name, so a link "cat.png" that points to "notes.txt" is refused by the
  // target's extension.
  std::optional<std::string_view> type = user_file_content_type(lower_extension(resolved));
  if (!type) return fail(refused_type_text(resolved));
  // Moving resolved is fine at this point: *type refers to a literal in kMediaTypes, not to the
  // path.
  return UserFile{std::move(resolved), *type, static_cast<std::uint64_t>(st.st_size)};
}

UserFileHandle& UserFileHandle::operator=(UserFileHandle&& other) noexcept {
  // Without this test a self-move would close the descriptor and then overwrite it with -1.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    info_ = std::move(other.info_);
    fd_ = other.fd_;
    // The source gives up ownership, so its destructor does not close the descriptor a second
    // time.
    other.fd_ = -1;
  }
  return *this;
}

UserFileHandle::~UserFileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

Expected<UserFileHandle> open_user_file(std::string_view path) {
  Expected<UserFile> file = resolve_user_file(path);
  if (!file) return fail(file.error());
  // O_NONBLOCK so that a FIFO put in place after the check cannot stall us in open();
  // O_NOFOLLOW so that the last component cannot have become a link.
  int fd = ::open(file->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail("Cannot open " + file->path + ": " + platform::last_os_error());
  // The handle takes the descriptor over at once, so the early returns below close it. *file is
  // moved from here on, which is why later messages read the path from handle.info().
  UserFileHandle handle(std::move(*file), fd);

  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail("Cannot open " + handle.info().path + ": " + platform::last_os_error());
  if (!S_ISREG(st.st_mode)) return fail("Not a regular file: " + handle.info().path);
  // Replaces the size from the earlier stat, which may be out of date if the file changed before
  // it was opened.
  handle.set_size(static_cast<std::uint64_t>(st.st_size));
  int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode was only wanted for open() itself; the descriptor is handed on with ordinary
  // blocking reads. A failure here is not treated as an error.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return handle;
}

// Returns a default ByteRange, meaning kIgnore, for what it cannot parse. For a file of 1000
// bytes, "bytes=0-99" gives start 0 and length 100, "bytes=900-" gives 900 and 100, and
// "bytes=-300" gives 700 and 300.
ByteRange parse_range_header(std::string_view header, std::uint64_t size) {
  header = trim_ows(header);
  std::size_t eq = header.find('=');
  if (eq == std::string_view::npos || !iequals(header.substr(0, eq), "bytes")) return {};

  // The range set is a comma-separated list in which empty elements do not count.
  std::string_view range_text;
  int count = 0;
  std::string_view set = header.substr(eq + 1);
  // Counts the non-empty elements and remembers the last. "bytes=0-99,," still counts as one
  // range, while "bytes=0-1,5-6" counts two and is ignored. When no comma is left, substr(0, npos)
  // takes the whole remainder.
  while (true) {
    std::size_t comma = set.find(',');
    std::string_view element = trim_ows(set.substr(0, comma));
    if (!element.empty()) {
      range_text = element;
      ++count;
    }
    if (comma == std::string_view::npos) break;
    set.remove_prefix(comma + 1);
  }
  if (count != 1) return {};

  std::size_t dash = range_text.find('-');
  if (dash == std::string_view::npos) return {};
  std::string_view first_text = range_text.substr(0, dash);
  std::string_view last_text = range_text.substr(dash + 1);

  // Nothing before the dash means a suffix: the number counts bytes from the end.
  if (first_text.empty()) {
    std::uint64_t suffix = 0;
    if (!parse_position(last_text, suffix)) return {};
    if (suffix == 0 || size == 0) return {RangeKind::kUnsatisfiable, 0, 0};
    // A suffix longer than the file means the whole file, and returning here keeps size - suffix
    // from wrapping below zero.
    if (suffix >= size) return {RangeKind::kRange, 0, size};
    return {RangeKind::kRange, size - suffix, suffix};
  }

  std::uint64_t first = 0;
  if (!parse_position(first_text, first)) return {};
  // An open end starts as the largest value and is clipped to the last byte further down.
  std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
  if (!last_text.empty() && !parse_position(last_text, last)) return {};
  if (last < first) return {};  // invalid, not merely unsatisfiable
  // Also covers an empty file, as any first is >= 0, so size - 1 below cannot wrap.
  if (first >= size) return {RangeKind::kUnsatisfiable, 0, 0};
  if (last >= size) last = size - 1;
  // Both ends are inclusive, hence the + 1: bytes 0 to 99 are 100 bytes.
  return {RangeKind::kRange, first, last - first + 1};
}

// The end is written inclusively, so start 0 and length 100 of 1000 give "bytes 0-99/1000".
// Requiring a length above zero keeps start + length - 1 from falling below start; other ranges
// get the "*" form.
std::string content_range_value(const ByteRange& range, std::uint64_t size) {
  if (range.kind == RangeKind::kRange && range.length > 0) {
    return "bytes " + std::to_string(range.start) + "-" + std::to_string(range.start + range.length - 1) + "/" +
           std::to_string(size);
  }
  return "bytes */" + std::to_string(size);
}

}  // namespace tasven::context
