// Pasted images: strict Base64, the size limit, and new private files in the per-user
// runtime folder that no other user can read or redirect.
#include "core/clipboard_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/base64.h"
#include "platform/os_error.h"
#include "support/dispatch_harness.h"
#include "support/temp_env.h"

namespace tasven::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Copies by length, so zero bytes inside the view are kept as long as the view came from a
// std::string and not from a bare literal, which ends at its first NUL.
std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// Canonical means that each byte string has one accepted spelling. In "Zh==" the h is value 33,
// binary 100001, and the single output byte uses only its top two bits, so the left-over 0001
// makes it invalid; g is 32, binary 100000, and passes. The table also fixes the order of checks:
// "Zm9v\n" has a bad length too, yet the symbol is what gets reported, while "Zg=" is reported for
// its length and not for its padding.
TEST(Base64, DecodesOnlyCanonicalStandardText) {
  const struct {
    std::string text;
    // Empty text has a value here, an empty string, so it must decode successfully to zero bytes
    // and not fail.
    std::optional<std::string> decoded;  // none: the error below
    const char* error = "";
  } cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xfb\xff\xbf"},
      {"AAECA/7/", std::string("\x00\x01\x02\x03\xfe\xff", 6)},
      {"Zm9v\n", std::nullopt, "invalid symbol 10 at offset 4"},
      {"Zm 9v", std::nullopt, "invalid symbol 32 at offset 2"},
      {"data:image/png;base64,iVBO", std::nullopt, "invalid symbol 58 at offset 4"},
      {"Zm9v-_", std::nullopt, "invalid symbol 45 at offset 4"},  // URL-safe alphabet
      {"Zg", std::nullopt, "invalid length 2 (not a multiple of 4)"},  // padding missing
      {"Zm9vY", std::nullopt, "invalid length 5 (not a multiple of 4)"},
      {"Zg=", std::nullopt, "invalid length 3 (not a multiple of 4)"},
      {"Z===", std::nullopt, "invalid padding at offset 1"},
      {"====", std::nullopt, "invalid padding at offset 0"},
      {"Zg=a", std::nullopt, "invalid padding at offset 2"},
      {"Zg==Zg==", std::nullopt, "invalid padding at offset 2"},
      {"Zh==", std::nullopt, "invalid last symbol 104 at offset 1 (its unused bits are not zero)"},
      {"Zm9=", std::nullopt, "invalid last symbol 57 at offset 2 (its unused bits are not zero)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = decode_base64_strict(c.text);
    if (c.decoded) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(*r, bytes_of(*c.decoded));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// A Base64 text of `n` zero bytes.
std::string zeros_base64(size_t n) {
  // A stands for the value 0, so every four of them decode to three zero bytes. The tails below
  // add the one or two bytes that remain: n = 4 gives "AAAA" and "AA==".
  std::string s((n / 3) * 4, 'A');
  if (n % 3 == 1) s += "AA==";
  if (n % 3 == 2) s += "AAA=";
  return s;
}

class ClipboardImage : public ::testing::Test {
 protected:
  // Declared first because the folder path below is built from it; members are initialised in
  // declaration order.
  test::TempSandbox sandbox;
  // Only a path at this point. The fixture does not create the folder, which lets tests see
  // whether a save did.
  fs::path folder = sandbox.root() / "images";
  // Captures the fixture and reads the member at each call, so a test can assign another folder
  // later and the next save uses it.
  ImageFolder in_folder = [this]() -> Expected<fs::path> { return folder; };
};

TEST_F(ClipboardImage, AcceptsOnlyTheListedExtensionsExactly) {
  // The data is the single byte "f", no image at all, so acceptance rests on the extension alone
  // and the content is not compared with it.
  for (const char* ok : {"png", "jpg", "jpeg", "gif", "webp", "bmp"}) {
    SCOPED_TRACE(ok);
    auto r = save_clipboard_image("Zg==", ok, in_folder);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->ends_with(std::string(".") + ok));
  }
  // The data is valid here, which leaves the extension as the only reason to refuse. Matching is
  // exact: no case folding, no leading dot, no trimming of a newline, and the refused text is
  // repeated unchanged in the message.
  for (const char* bad : {"JPG", "PNG", ".png", "svg+xml", "tiff", "", "png/../x", "png\n"}) {
    SCOPED_TRACE(bad);
    auto r = save_clipboard_image("Zg==", bad, in_folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("Unsupported image extension: ") + bad);
  }
}

TEST_F(ClipboardImage, WritesANewPrivateFileNamedByTimeProcessAndCounter) {
  // Read before saving because the counter belongs to the process and earlier tests in the same
  // run have already moved it; only differences from this value can be relied on.
  const uint64_t before = peek_clip_counter();
  auto first = save_clipboard_image("iVBORw0KGgo=", "png", in_folder);
  auto second = save_clipboard_image("", "gif", in_folder);  // empty data: an empty file
  ASSERT_TRUE(first && second);
  EXPECT_EQ(test::read_text(*first), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(test::read_text(*second), "");

  const std::string pid = std::to_string(::getpid());
  for (const auto& [path, counter, ext] :
       {std::tuple{*first, before, "png"}, std::tuple{*second, before + 1, "gif"}}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(fs::path(path).parent_path(), folder);
    std::string name = fs::path(path).filename().string();
    // clip-<ms>-<pid>-<counter>.<ext>
    const std::string tail = "-" + pid + "-" + std::to_string(counter) + "." + ext;
    ASSERT_TRUE(name.starts_with("clip-") && name.ends_with(tail)) << name;
    // What lies between the 5 characters of "clip-" and the known tail is the time. For
    // clip-1700000000000-42-7.png the tail "-42-7.png" has 9 characters, so 27 - 5 - 9 leaves the
    // 13 digits.
    std::string ms = name.substr(5, name.size() - 5 - tail.size());
    // Needed beside the digit check, because a search for a non-digit in an empty string finds
    // nothing and would pass.
    EXPECT_FALSE(ms.empty());
    EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos) << ms;
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file type bits that st_mode also carries, leaving the permission bits to
    // compare.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(ClipboardImage, RefusesBadDataBeforeTouchingTheDiskOrTheCounter) {
  const uint64_t before = peek_clip_counter();
  const struct {
    std::string data;
    std::string error;
  } cases[] = {
      {"Zm9v\nYmFy", "base64 decode: invalid symbol 10 at offset 4"},
      {"data:image/png;base64,Zm9v", "base64 decode: invalid symbol 58 at offset 4"},
      {"Zm9vYg", "base64 decode: invalid length 6 (not a multiple of 4)"},
      {zeros_base64(kMaxImageBytes + 1), "Image too large: 26214401 bytes (max 26214400)"},
  };
  // Every case uses an allowed extension and a usable folder, so the error can come only from the
  // data. Decoder errors arrive with a "base64 decode: " prefix, the size error without one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    auto r = save_clipboard_image(c.data, "png", in_folder);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // The folder is made by the first save that gets that far, so its absence shows that decoding
  // and the size check come before any disk work.
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_EQ(peek_clip_counter(), before);

  // The limit itself is accepted. 26214400 and 26214401 bytes leave remainders 1 and 2 when
  // divided by 3, so both encode to 34952536 characters; the length of the text cannot tell them
  // apart, and the limit has to be judged on the decoded size.
  auto exact = save_clipboard_image(zeros_base64(kMaxImageBytes), "bmp", in_folder);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(fs::file_size(*exact), kMaxImageBytes);
}

TEST_F(ClipboardImage, NeverWritesThroughSomethingAlreadyAtTheName) {
  // Whatever sits under the next name (here: a link planted towards a file elsewhere) makes
  // the save fail instead of being followed or replaced.
  fs::create_directories(folder);
  fs::path victim = sandbox.root() / "victim";
  test::write_text(victim, "precious");
  // Peeking does not use the number up, so the next save will put this same one into its file
  // name.
  const uint64_t next = peek_clip_counter();
  const std::string pid = std::to_string(::getpid());
  // The name's millisecond part is not known in advance: plant links for the next five seconds.
  auto now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  // The save must run inside this window to meet a planted name, and the time spent planting links
  // counts against it.
  for (auto ms = now_ms; ms < now_ms + 5000; ++ms)
    fs::create_symlink(victim, folder / ("clip-" + std::to_string(ms) + "-" + pid + "-" + std::to_string(next) + ".png"));
  auto r = save_clipboard_image("AAAA", "png", in_folder);
  ASSERT_FALSE(r);
  // EEXIST is the result of an exclusive create when the name is taken, and under POSIX a symbolic
  // link counts as taken whatever it points to.
  EXPECT_EQ(r.error(), "create image file: " + platform::os_error_text(EEXIST));
  EXPECT_EQ(test::read_text(victim), "precious");
  EXPECT_EQ(peek_clip_counter(), next + 1);  // the name was built, so its number is used up
}

TEST_F(ClipboardImage, FolderFailuresAreReportedAsMkdir) {
  // An error from the folder callback itself gets the same "mkdir: " prefix as a failed creation.
  auto unusable = save_clipboard_image("AAAA", "png", []() -> Expected<fs::path> { return fail("no runtime folder"); });
  ASSERT_FALSE(unusable);
  EXPECT_EQ(unusable.error(), "mkdir: no runtime folder");
  // The parent is absent on purpose: a save creates only the last folder of the path, so a missing
  // parent ends in ENOENT.
  folder = sandbox.root() / "missing-parent" / "images";
  auto missing = save_clipboard_image("AAAA", "png", in_folder);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "mkdir: " + platform::os_error_text(ENOENT));
}

TEST(ClipboardImageCommand, SavesIntoThePrivateRuntimeFolder) {
  test::DispatchHarness h;
  // The data decodes to the six bytes "GIF89a", which are read back from the saved file below. The
  // answer's value is the full path as a string.
  base::Answer a = h.call("save_clipboard_image", json{{"dataBase64", "R0lGODlh"}, {"extension", "gif"}});
  ASSERT_FALSE(a.is_error) << a.error;
  fs::path saved = a.value.get<std::string>();
  EXPECT_EQ(saved.parent_path(), h.sandbox().runtime() / "tasven-cli" / "pasted-images");
  EXPECT_EQ(test::read_text(saved), "GIF89a");
}

}  // namespace
}  // namespace tasven::core
