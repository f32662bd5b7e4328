// list_directory's order and entries, and list_drives' starting points.
#include "workspace/listing.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/temp_env.h"

namespace tasven::workspace {
namespace {

namespace fs = std::filesystem;

// Builds small folder trees on disk and fixed system texts, then compares what list_directory,
// lower_key and list_drives return with the exact expected order, paths and sizes. The folder
// tests create a TempSandbox first and a TempDir after it, fill the TempDir and pass its path as a
// string. Where just the order matters, listed() makes the call and names() reduces the entries to
// their names; the other folder tests read the entries' fields themselves. The first drive test
// passes home, user folders, mount table and user name as arguments, while the last calls
// list_drives() without them.
std::vector<std::string> names(const std::vector<DirEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.name);
  return out;
}

// On an error it records a failure and returns an empty list, so the caller's comparison still
// runs. It uses EXPECT because gtest's ASSERT macros need a function that returns void.
std::vector<std::string> listed(const fs::path& dir) {
  auto l = list_directory(dir.string());
  EXPECT_TRUE(l.ok()) << l.error();
  return l.ok() ? names(*l) : std::vector<std::string>{};
}

TEST(ListDirectory, OrdersFoldersFirstThenByLowerCasedBytes) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::vector<std::string> expected;
  };
  // The second case pins the byte order of the lower-cased names: '9' is 0x39, '_' 0x5F, 'a' 0x61,
  // 'z' 0x7A and the first byte of "Ä" 0xC3. Folding to capitals instead would move "_a.txt"
  // behind "Zebra". In the third case, lowering ASCII alone would give Öl, Ön, öm, as 0x96 sorts
  // before 0xB6.
  const Case cases[] = {
      {"folders first, letter case ignored", {"b.txt", "A.txt"}, {"src", "Docs"}, {"Docs", "src", "A.txt", "b.txt"}},
      {"bytes of the lower case", {"a.txt", "_a.txt", "9.txt", "a", "Zebra", "\xC3\x84rger.txt"}, {},
       {"9.txt", "_a.txt", "a", "a.txt", "Zebra", "\xC3\x84rger.txt"}},
      {"non-ASCII capitals lower-case too", {"\xC3\x96l", "\xC3\xB6m", "\xC3\x96n"}, {}, {"\xC3\x96l", "\xC3\xB6m", "\xC3\x96n"}},
      {"hidden entries are listed", {".env", "x"}, {".git"}, {".git", ".env", "x"}},
  };
  test::TempSandbox sandbox;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so one case's files cannot appear in the next listing.
    test::TempDir dir;
    for (const auto& f : c.files) test::write_text(dir.path() / f, "x");
    for (const auto& d : c.folders) fs::create_directory(dir.path() / d);
    EXPECT_EQ(listed(dir.path()), c.expected);
  }
}

// A large folder asks its files' sizes on several threads: every row still gets its own
// file's size, folders and an undecodable name included, in the one order.
TEST(ListDirectory, ALargeFolderGivesEveryFileItsOwnSize) {
  test::TempSandbox sandbox;
  test::TempDir dir;
  constexpr int kFiles = 20000;
  for (int i = 0; i < kFiles; ++i) {
    char name[32];
    // Padding to five digits makes byte order equal number order; without it "f10" would sort
    // before "f2".
    std::snprintf(name, sizeof name, "f%05d", i);
    // i = 0, 1000, ..., 19000 become folders, 20 in all, which is where the 20 in the checks below
    // comes from.
    if (i % 1000 == 0) {
      fs::create_directory(dir.path() / name);
      continue;
    }
    // Consecutive numbers get different sizes, so a size handed to the neighbouring row is
    // noticed: f00027 holds 27 % 13 = 1 byte and f00028 holds 2.
    test::write_text(dir.path() / name, std::string(static_cast<size_t>(i % 13), 'x'));
  }
  test::write_text(dir.path() / "z\xFF", std::string(5, 'x'));
  auto l = list_directory(dir.path().string());
  ASSERT_TRUE(l.ok()) << l.error();
  // 20 folders, 19980 numbered files and the one "z" file make 20001.
  ASSERT_EQ(l->size(), static_cast<size_t>(kFiles + 1));
  for (size_t k = 0; k < l->size(); ++k) {
    const DirEntry& e = (*l)[k];
    SCOPED_TRACE(e.name);
    if (k < 20) {
      EXPECT_TRUE(e.is_dir);
      continue;
    }
    ASSERT_FALSE(e.is_dir);
    // This has to come before std::stoi, which would throw on a name without digits.
    if (e.name.starts_with("z")) {
      EXPECT_EQ(e.size, 5u);
      continue;
    }
    int i = std::stoi(e.name.substr(1));
    EXPECT_EQ(e.size, static_cast<uint64_t>(i % 13));
    // Row 20 is the first file, f00001, and the row before it is the folder f19000, so the
    // comparison of neighbours starts at row 21.
    if (k > 20) EXPECT_LT((*l)[k - 1].name, e.name);
  }
}

// All four names share the key "readme", so the sort must leave equal keys in the order the
// directory gave them. That order depends on the file system, so the test reads it with readdir
// instead of writing it down.
TEST(ListDirectory, NamesEqualButForCaseKeepTheListingOrder) {
  test::TempSandbox sandbox;  // TempDir lands in its tmp/
  test::TempDir dir;
  for (const char* n : {"readme", "README", "ReadMe", "rEADME"}) test::write_text(dir.path() / n, "x");
  std::vector<std::string> raw;
  DIR* d = ::opendir(dir.path().c_str());
  while (dirent* e = ::readdir(d))
    if (e->d_name[0] != '.') raw.push_back(e->d_name);
  ::closedir(d);
  EXPECT_EQ(listed(dir.path()), raw);
}

TEST(ListDirectory, EntriesComeFromTheListingWithoutFollowingLinks) {
  test::TempSandbox sandbox;  // TempDir lands in its tmp/
  test::TempDir dir;
  fs::create_directories(dir.path() / "folder" / "inside");
  test::write_text(dir.path() / "folder" / "f.txt", "12345");
  test::write_text(dir.path() / "file.bin", std::string(1000, 'x'));
  fs::create_directory_symlink(dir.path() / "folder", dir.path() / "a-link-to-folder");
  fs::create_symlink(dir.path() / "missing", dir.path() / "dangling");
  // The byte 0xFF cannot occur in UTF-8. The entry shows U+FFFD (EF BF BD) in its place, in the
  // path as well as in the name.
  test::write_text(dir.path() / "bad-\xff-name", "x");
  auto l = list_directory(dir.path().string());
  ASSERT_TRUE(l.ok());
  const std::string base = dir.path().string();
  std::vector<std::tuple<std::string, std::string, bool, uint64_t>> got;
  for (const auto& e : *l) got.emplace_back(e.name, e.path, e.is_dir, e.size);
  // The link to a folder is not a folder here: it has size 0 and sorts among the files, behind
  // "folder" although 'a' precedes 'f'. The dangling link is listed too, since its target is not
  // needed.
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, bool, uint64_t>>{
                     {"folder", base + "/folder", true, 0},
                     {"a-link-to-folder", base + "/a-link-to-folder", false, 0},
                     {"bad-\xEF\xBF\xBD-name", base + "/bad-\xEF\xBF\xBD-name", false, 1},
                     {"dangling", base + "/dangling", false, 0},
                     {"file.bin", base + "/file.bin", false, 1000},
                 }));
  // A link to a folder lists the folder's entries under the link's path; a trailing
  // separator is not doubled.
  auto through = list_directory(base + "/a-link-to-folder/");
  ASSERT_TRUE(through.ok());
  ASSERT_EQ(through->size(), 2u);
  EXPECT_EQ((*through)[0].path, base + "/a-link-to-folder/inside");
  EXPECT_EQ((*through)[1].path, base + "/a-link-to-folder/f.txt");
  // A folder without entries is a successful, empty answer, unlike the refusals in the next test.
  EXPECT_TRUE(list_directory(base + "/folder/inside")->empty());
}

TEST(ListDirectory, RefusesWhatIsNotAFolder) {
  test::TempSandbox sandbox;  // TempDir lands in its tmp/
  test::TempDir dir;
  test::write_text(dir.path() / "file.txt", "x");
  // The three refusals share one message; for the empty path nothing follows the colon.
  for (std::string p : {(dir.path() / "file.txt").string(), (dir.path() / "missing").string(), std::string()}) {
    auto l = list_directory(p);
    ASSERT_FALSE(l.ok());
    EXPECT_EQ(l.error(), "Not a directory: " + p);
  }
  // The explicit length 2 keeps the NUL in the string. The part before it names an existing
  // folder, so a path cut at the NUL would be listed instead of refused.
  auto nul = list_directory(dir.path().string() + std::string("\0x", 2));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "Invalid path: the path contains a NUL byte");
}

// The key can differ in length from the name: İ grows from two bytes to three and ẞ shrinks from
// three to two. Sigma depends on its place, becoming ς at the end of a word and σ elsewhere.
TEST(LowerKey, FullUnicodeLowerCase) {
  EXPECT_EQ(lower_key("ReadMe.TXT"), "readme.txt");
  EXPECT_EQ(lower_key("\xC3\x84rger"), "\xC3\xA4rger");                          // Ärger
  EXPECT_EQ(lower_key("\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3"), "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82");  // ΟΔΟΣ -> οδος, final sigma
  EXPECT_EQ(lower_key("\xCE\xA3\xCE\x91"), "\xCF\x83\xCE\xB1");                  // ΣΑ -> σα
  EXPECT_EQ(lower_key("\xC4\xB0"), "i\xCC\x87");                                 // İ -> i + combining dot
  EXPECT_EQ(lower_key("\xE1\xBA\x9E"), "\xC3\x9F");                              // ẞ -> ß
}

TEST(ListDrives, KnownFoldersHomeRootAndUserMounts) {
  test::TempSandbox sandbox;
  const std::string home = sandbox.home().string();
  fs::create_directories(sandbox.home() / "Desktop");
  fs::create_directories(sandbox.home() / "Docs");
  fs::create_directories(sandbox.home() / "Downloads");
  // Pictures names a folder that does not exist, Videos names home itself and Music is not
  // absolute, so none of them is expected. Downloads has no line here and is still found under
  // home.
  const std::string user_dirs =
      "# written by xdg-user-dirs-update\n"
      "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
      "XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n"
      "XDG_PICTURES_DIR=\"/nowhere/pics\"\n"
      "XDG_VIDEOS_DIR=\"$HOME/\"\n"
      "XDG_MUSIC_DIR=\"relative/ignored\"\n";
  const std::string mountinfo =
      "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n"
      "23 22 0:5 / /proc rw,nosuid - proc proc rw\n"
      "40 22 8:17 / /media/u/USB\\040STICK rw,relatime shared:30 - vfat /dev/sdb1 rw\n"
      "41 22 8:18 / /run/media/" + std::string("me") + "/Disk rw - ext4 /dev/sdc1 rw\n"
      "42 22 8:19 / /run/media/other/Theirs rw - ext4 /dev/sdd1 rw\n"
      "43 22 0:50 / /mnt/data rw,relatime shared:5 master:2 - nfs srv:/x rw\n"
      "44 22 0:51 / " + home + "/remote rw - fuse.sshfs host: rw\n"
      "45 22 0:52 / " + home + "/.cache/doc rw - fuse.portal portal rw\n"
      "46 22 0:53 / /srv/share rw - nfs4 srv:/y rw\n"
      "47 22 8:17 / /media/u/USB\\040STICK rw - vfat /dev/sdb1 rw\n"
      "48 22 0:54 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"
      "49 22 0:55 / /mnt/.hidden rw - ext4 /dev/sde1 rw\n"
      "broken line\n";
  auto drives = list_drives(home, user_dirs, mountinfo, "me");
  EXPECT_EQ(drives, (std::vector<DriveInfo>{
                        {home + "/Desktop", "Desktop", "desktop"},
                        {home + "/Downloads", "Downloads", "downloads"},
                        {home + "/Docs", "Documents", "documents"},
                        {home, "Home", "home"},
                        {"/", "/", "drive"},
                        {"/media/u/USB STICK", "USB STICK", "drive"},
                        {"/run/media/me/Disk", "Disk", "drive"},
                        {"/mnt/data", "data", "drive"},
                        {home + "/remote", "remote", "drive"},
                    }));
  EXPECT_EQ(to_json(std::vector<DriveInfo>{{"/", "/", "drive"}}).dump(), R"([{"path":"/","label":"/","kind":"drive"}])");
}

TEST(ListDrives, TheRealListHasHomeAndRoot) {
  test::TempSandbox sandbox;
  auto drives = list_drives();
  // Looks for an exact entry anywhere in the list, because the other mounts depend on the machine
  // running the test.
  auto has = [&](const DriveInfo& d) { return std::find(drives.begin(), drives.end(), d) != drives.end(); };
  EXPECT_TRUE(has({sandbox.home().string(), "Home", "home"}));
  EXPECT_TRUE(has({"/", "/", "drive"}));
}

}  // namespace
}  // namespace tasven::workspace
