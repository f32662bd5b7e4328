/*
 * Follows a user's picture or video from the URL a page asks for to an open descriptor and the
 * byte range to send. asset_path_from_uri() turns the URL into an absolute path,
 * resolve_user_file() checks that path and describes the file, and open_user_file() applies the
 * same rules and also holds the descriptor. Range parsing is tested apart from files, since it
 * needs only the header text and a size. The tests that touch the disk share a fixture that gives
 * them a sandbox folder; the others are plain tables of input and expected result.
 */
#include "context/file_protocol.h"
#include "support/temp_env.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace tasven::context {
namespace {

namespace fs = std::filesystem;

// What the page does to a path before putting it into a URL.
std::string encode_uri_component(std::string_view s) {
  // Works byte by byte, so a multi-byte UTF-8 letter becomes several escapes: "ü" is C3 BC and
  // comes out as %C3%BC. A "/" is escaped too, which turns a whole path into one URL segment
  // starting with %2F.
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type matters: with a signed char, a byte from 0x80 up could be negative and c >>
  // 4 would index before kHex.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
        std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

// A private folder for the files of one test, with HOME, TMPDIR and the XDG folders pointed
// into it so nothing reaches the real ones.
class UserFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sandbox_.emplace();
    // Resolving returns paths with links followed, so the root must be canonical as well.
    // Otherwise a temporary folder reached through a link would make the path comparisons in the
    // tests fail.
    root_ = fs::canonical(sandbox_->root());
    files_ = root_ / "files";
    fs::create_directories(files_);
  }

  void TearDown() override { sandbox_.reset(); }

  fs::path write_file(const std::string& name, std::string_view content) {
    fs::path p = files_ / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes it,
    // so the file is complete before its path is returned. A failed write is not reported here.
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

  fs::path root_;
  fs::path files_;
  // Optional so that the sandbox starts in SetUp() and ends in TearDown(), not with the fixture's
  // constructor and destructor.
  std::optional<tasven::test::TempSandbox> sandbox_;
};

// The extension that counts is that of the link's target: link-to-pic has none but leads to
// pic.png and is served, while x.png leads to notes.txt and is refused.
TEST_F(UserFileTest, ServesOnlyRegularPictureAndVideoFiles) {
  write_file("pic.png", "\x89PNG....");
  write_file("PHOTO.JPG", "jpeg");
  write_file("clip.webm", "webm");
  write_file("notes.txt", "secret");
  write_file(".png", "hidden file without an extension");
  fs::create_symlink(files_ / "pic.png", files_ / "link-to-pic");
  fs::create_symlink(files_ / "notes.txt", files_ / "x.png");
  fs::create_symlink(files_ / "nowhere.png", files_ / "dangling.png");
  fs::create_directory(files_ / "y.png");
  fs::create_directory(files_ / "sub");
  // Nothing ever opens the writing end, so a plain blocking open for reading would hang on this
  // name. The case below therefore also shows that open_user_file() returns for a fifo.
  ASSERT_EQ(::mkfifo((files_ / "z.png").c_str(), 0600), 0);

  // A null resolved marks a case that must fail; then only error_part is read, and on success only
  // the other two are.
  struct Case {
    const char* name;
    std::string path;
    const char* resolved;      // file name under files_ on success
    const char* content_type;  // on success
    const char* error_part;    // on failure
  };
  const std::string dir = files_.string() + "/";
  // In the last row the explicit length 12 keeps the NUL and the ".txt" behind it. Without it the
  // string would end at "pic.png", an existing picture, and the case would test nothing.
  const Case cases[] = {
      {"png", dir + "pic.png", "pic.png", "image/png", nullptr},
      {"upper-case extension", dir + "PHOTO.JPG", "PHOTO.JPG", "image/jpeg", nullptr},
      {"video", dir + "clip.webm", "clip.webm", "video/webm", nullptr},
      {"link to a png", dir + "link-to-pic", "pic.png", "image/png", nullptr},
      {"dot segments", dir + "sub/../pic.png", "pic.png", "image/png", nullptr},
      {"text file", dir + "notes.txt", nullptr, nullptr, "Only picture and video files"},
      {"png name linking to text", dir + "x.png", nullptr, nullptr, "Only picture and video files"},
      {"hidden name only", dir + ".png", nullptr, nullptr, "Only picture and video files"},
      {"folder with png name", dir + "y.png", nullptr, nullptr, "Not a regular file"},
      {"fifo with png name", dir + "z.png", nullptr, nullptr, "Not a regular file"},
      {"missing", dir + "missing.png", nullptr, nullptr, "No such file or directory (os error 2)"},
      {"dangling link", dir + "dangling.png", nullptr, nullptr, "No such file or directory"},
      {"relative", "files/pic.png", nullptr, nullptr, "Not an absolute path"},
      {"empty", "", nullptr, nullptr, "Not an absolute path"},
      {"device", "/dev/zero", nullptr, nullptr, "Not a regular file"},
      {"embedded NUL", dir + std::string("pic.png\0.txt", 12), nullptr, nullptr, "NUL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Expected<UserFile> file = resolve_user_file(c.path);
    // Both entry points get the same path, so neither can accept something that the other refuses.
    Expected<UserFileHandle> opened = open_user_file(c.path);
    if (c.resolved) {
      ASSERT_TRUE(file.ok()) << file.error();
      EXPECT_EQ(file->path, (files_ / c.resolved).string());
      EXPECT_EQ(file->content_type, c.content_type);
      EXPECT_EQ(file->size, fs::file_size(files_ / c.resolved));
      ASSERT_TRUE(opened.ok()) << opened.error();
      EXPECT_GE(opened->fd(), 0);
      EXPECT_EQ(opened->info().path, file->path);
    } else {
      ASSERT_FALSE(file.ok());
      // A substring is enough, which lets a row name just the telling part of a message, with or
      // without the system's error number.
      EXPECT_NE(file.error().find(c.error_part), std::string::npos) << file.error();
      EXPECT_FALSE(opened.ok());
    }
  }
}

TEST_F(UserFileTest, OpenedFileReadsTheResolvedContentAndIsBlocking) {
  std::string content(5000, 'v');
  fs::path p = write_file("movie.mp4", content);
  Expected<UserFileHandle> f = open_user_file(p.string());
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->info().content_type, "video/mp4");
  EXPECT_EQ(f->info().size, content.size());
  // The descriptor must be handed out in blocking mode, so a reader need not deal with EAGAIN.
  EXPECT_EQ(::fcntl(f->fd(), F_GETFL) & O_NONBLOCK, 0);
  // Close-on-exec keeps the descriptor from leaking into programs the process starts.
  EXPECT_NE(::fcntl(f->fd(), F_GETFD) & FD_CLOEXEC, 0);
  // One byte more than the file holds: pread() returning 5000 for a request of 5001 shows that the
  // content ends there.
  std::string read(content.size() + 1, '\0');
  ASSERT_EQ(::pread(f->fd(), read.data(), read.size(), 0), static_cast<ssize_t>(content.size()));
  read.resize(content.size());
  EXPECT_EQ(read, content);

  // Moving the handle hands over the descriptor; it is closed exactly once.
  int fd = f->fd();
  UserFileHandle moved = std::move(*f);
  EXPECT_EQ(moved.fd(), fd);
  // The moved-from handle gives -1, so its destructor has no descriptor left to close.
  EXPECT_EQ(f->fd(), -1);
}

TEST_F(UserFileTest, PageUrlOfAnAwkwardNameLeadsBackToTheFile) {
  // Spaces, non-ASCII letters and the characters that delimit a URL's query and fragment.
  const std::string name = "my wall ü文 #1?&%.png";
  fs::path p = write_file(name, "png");
  // The name's own "#", "?", "&" and "%" become %23, %3F, %26 and %25, so they can't be mistaken
  // for URL syntax.
  std::string uri = std::string(kAssetOrigin) + "/" + encode_uri_component(p.string());
  SCOPED_TRACE(uri);
  Expected<std::string> path = asset_path_from_uri(uri);
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, p.string());
  Expected<UserFile> file = resolve_user_file(*path);
  ASSERT_TRUE(file.ok()) << file.error();
  EXPECT_EQ(file->content_type, "image/png");

  // A cache-busting query or a fragment does not change the file.
  Expected<std::string> with_query = asset_path_from_uri(uri + "?t=17#x");
  // The query and fragment have to be cut off before decoding. Done the other way round, the
  // decoded "#" in the name would end the path at "my wall ü文 ".
  ASSERT_TRUE(with_query.ok()) << with_query.error();
  EXPECT_EQ(*with_query, p.string());
}

// One literal "/" is taken off as the URL's separator and the decoded rest must be absolute:
// "/%2Fa%20b.png" leaves "%2Fa%20b.png", which gives "/a b.png". A "+" stays a plus. Broken
// escapes and an encoded NUL are errors, whereas percent_decode() for the embedded assets keeps a
// broken escape as it stands.
TEST(AssetRequestPath, Decoding) {
  struct Case {
    std::string_view in;
    std::optional<std::string_view> out;
  };
  const Case cases[] = {
      {"/%2Fhome%2Fu%2Fa.png", "/home/u/a.png"},
      {"/%2fhome%2fu%2fa.png", "/home/u/a.png"},
      {"/%2Fa%20b.png", "/a b.png"},
      {"/%2Fa+b.png", "/a+b.png"},
      {"/%2F%C3%BC%E6%96%87.png", "/\xC3\xBC\xE6\x96\x87.png"},
      {"/%2Fa%25.png", "/a%.png"},
      {"//a.png", "/a.png"},              // an unencoded absolute path still works
      {"/%2F%2E%2E%2Fa.png", "/../a.png"},  // resolved (and checked) later
      {"/home/a.png", std::nullopt},      // relative once the separator is taken off
      {"/", std::nullopt},
      {"", std::nullopt},
      {"%2Fa.png", std::nullopt},
      {"/%2Fa%00.png", std::nullopt},
      {"/%2Fa%2", std::nullopt},
      {"/%2Fa%", std::nullopt},
      {"/%2Fa%zz.png", std::nullopt},
      {"/%2Fa%G0.png", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.in));
    Expected<std::string> got = decode_asset_request_path(c.in);
    if (c.out) {
      ASSERT_TRUE(got.ok()) << got.error();
      EXPECT_EQ(*got, *c.out);
    } else {
      EXPECT_FALSE(got.ok());
    }
  }
}

// The origin has to match in full and be followed by "/", so neither a longer host name that
// starts with localhost nor a query straight after the host gets through.
TEST(AssetRequestPath, OnlyTheAssetOrigin) {
  for (std::string_view uri : {"asset://localhostx/%2Fa.png", "asset://other/%2Fa.png", "app://localhost/%2Fa.png",
                               "asset://localhost", "asset://localhost?%2Fa.png", "asset:/localhost/%2Fa.png"}) {
    SCOPED_TRACE(std::string(uri));
    EXPECT_FALSE(asset_path_from_uri(uri).ok());
  }
  Expected<std::string> ok = asset_path_from_uri("asset://localhost/%2Ftmp%2Fa.png");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "/tmp/a.png");
}

// There are three outcomes: a single usable range, a well-formed range that selects no byte of the
// file, and a header that is ignored because it is malformed, uses another unit or lists several
// ranges.
TEST(RangeHeader, Parsing) {
  using K = RangeKind;
  struct Case {
    std::string_view header;
    std::uint64_t size;
    K kind;
    std::uint64_t start, length;
  };
  // Both ends are inclusive, so 100-199 has length 199 - 100 + 1 = 100. A suffix counts from the
  // end: -100 of 1000 bytes starts at 900. Numbers too large for 64 bits act as past the end
  // rather than as errors: as an end or suffix they are clamped, as a start they are
  // unsatisfiable. An empty file can't satisfy any range.
  const Case cases[] = {
      {"bytes=0-99", 1000, K::kRange, 0, 100},
      {"bytes=100-199", 1000, K::kRange, 100, 100},
      {"bytes=999-999", 1000, K::kRange, 999, 1},
      {"bytes=500-", 1000, K::kRange, 500, 500},
      {"bytes=0-", 1000, K::kRange, 0, 1000},
      {"bytes=900-5000", 1000, K::kRange, 900, 100},  // end clamped to the file
      {"bytes=-100", 1000, K::kRange, 900, 100},
      {"bytes=-1000", 1000, K::kRange, 0, 1000},
      {"bytes=-5000", 1000, K::kRange, 0, 1000},
      {"BYTES=0-9", 1000, K::kRange, 0, 10},
      {"  bytes=0-9  ", 1000, K::kRange, 0, 10},
      {"bytes=0-9,", 1000, K::kRange, 0, 10},  // empty list elements do not count
      {"bytes=0-99999999999999999999999", 1000, K::kRange, 0, 1000},
      {"bytes=-99999999999999999999999", 1000, K::kRange, 0, 1000},
      {"bytes=1000-", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=1000-2000", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=99999999999999999999999-", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=-0", 1000, K::kUnsatisfiable, 0, 0},
      {"bytes=0-", 0, K::kUnsatisfiable, 0, 0},
      {"bytes=-5", 0, K::kUnsatisfiable, 0, 0},
      {"", 1000, K::kIgnore, 0, 0},
      {"bytes=", 1000, K::kIgnore, 0, 0},
      {"bytes=-", 1000, K::kIgnore, 0, 0},
      {"bytes=5", 1000, K::kIgnore, 0, 0},
      {"bytes=9-5", 1000, K::kIgnore, 0, 0},
      {"bytes=0-1,5-6", 1000, K::kIgnore, 0, 0},
      {"bytes=a-b", 1000, K::kIgnore, 0, 0},
      {"bytes=+1-2", 1000, K::kIgnore, 0, 0},
      {"bytes=1-2-3", 1000, K::kIgnore, 0, 0},
      {"bytes=1 -2", 1000, K::kIgnore, 0, 0},
      {"bytes=--5", 1000, K::kIgnore, 0, 0},
      {"items=0-9", 1000, K::kIgnore, 0, 0},
      {"bytesx=0-9", 1000, K::kIgnore, 0, 0},
      {"0-9", 1000, K::kIgnore, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.header) + " / " + std::to_string(c.size));
    ByteRange r = parse_range_header(c.header, c.size);
    EXPECT_EQ(r.kind, c.kind);
    // For the other two kinds the zeros in the table are only fillers, so start and length are not
    // compared.
    if (c.kind == K::kRange) {
      EXPECT_EQ(r.start, c.start);
      EXPECT_EQ(r.length, c.length);
    }
  }
}

TEST(RangeHeader, ContentRangeValue) {
  // The printed end is inclusive again: 900 + 100 - 1 = 999. An unsatisfiable range has no
  // positions to print, so "*" stands in for them and only the file size remains.
  EXPECT_EQ(content_range_value(parse_range_header("bytes=-100", 1000), 1000), "bytes 900-999/1000");
  EXPECT_EQ(content_range_value(parse_range_header("bytes=0-0", 1), 1), "bytes 0-0/1");
  EXPECT_EQ(content_range_value(parse_range_header("bytes=5000-", 1000), 1000), "bytes */1000");
}

}  // namespace
}  // namespace tasven::context
