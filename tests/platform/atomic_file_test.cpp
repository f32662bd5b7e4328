// Atomic replacement of files the program owns.
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <functional>
#include <optional>
#include <set>
#include <vector>

#include "support/temp_env.h"

namespace tasven::platform {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// stat follows links, so this gives the mode of the file a link leads to. The mask drops the file
// type and keeps the permission, setuid, setgid and sticky bits: 0100640 becomes 0640. A failed
// stat is reported and leaves the zeroed struct, so the result is 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// The iterator gives a link under its own name, dangling or not, and does not go into subfolders.
// Comparing the whole set shows a leftover sibling whatever its random suffix is.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class AtomicFile : public ::testing::Test {
 protected:
  test::TempSandbox sandbox;
  // Initialised from sandbox, so it has to stay declared after it.
  fs::path dir = sandbox.home();
};

TEST_F(AtomicFile, CreatesAndReplacesLeavingNoTemporaryFile) {
  fs::path f = dir / "tools.json";
  ASSERT_TRUE(write_file_atomic(f, "first"));
  EXPECT_EQ(read_text(f), "first");
  // The length is given because a string built from the bare literal would end at the zero byte
  // and hold just "sec". All 6 bytes have to reach the file.
  ASSERT_TRUE(write_file_atomic(f, std::string("sec\0nd", 6)));
  EXPECT_EQ(read_text(f), std::string("sec\0nd", 6));
  // Empty text is still a save: the file stays and has no bytes, as the listing below confirms.
  ASSERT_TRUE(write_file_atomic(f, ""));
  EXPECT_EQ(read_text(f), "");
  EXPECT_EQ(names_in(dir), std::set<std::string>{"tools.json"});
}

TEST_F(AtomicFile, KeepsThePermissionBits) {
  // 0640 and 0755 carry bits that a newly made file does not get (it is 0600), so they show that
  // the mode is taken over from the old file. The chmod in each round sets the bits whatever the
  // umask is.
  for (mode_t mode : {0600, 0640, 0755}) {
    SCOPED_TRACE(mode);
    fs::path f = dir / "secret.json";
    write_text(f, "old");
    ::chmod(f.c_str(), mode);
    ASSERT_TRUE(write_file_atomic(f, "new"));
    EXPECT_EQ(mode_of(f), mode);
    EXPECT_EQ(read_text(f), "new");
  }
}

TEST_F(AtomicFile, ReplacesTheTargetOfALinkAndKeepsTheLink) {
  fs::create_directory(dir / "real");
  write_text(dir / "real" / "tasks.json", "old");
  ::chmod((dir / "real" / "tasks.json").c_str(), 0600);
  // The link text counts from the folder that holds the link, not from the working directory, so
  // the save has to end at dir/real/tasks.json.
  fs::create_symlink("real/tasks.json", dir / "tasks.json");  // relative, as dotfile managers make them

  ASSERT_TRUE(write_file_atomic(dir / "tasks.json", "new"));
  // symlink_status looks at the link itself; plain status would follow it and report a regular
  // file.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "tasks.json")));
  EXPECT_EQ(fs::read_symlink(dir / "tasks.json"), "real/tasks.json");
  EXPECT_EQ(read_text(dir / "real" / "tasks.json"), "new");
  EXPECT_EQ(mode_of(dir / "real" / "tasks.json"), 0600u);
  // Looks in the folder of the real file, to show that no sibling stays there either.
  EXPECT_EQ(names_in(dir / "real"), std::set<std::string>{"tasks.json"});
}

TEST_F(AtomicFile, WritesThroughTheTemporarySibling) {
  // When the sibling cannot be made, the target is left exactly as it was: the new text
  // never goes into the target directly. (A name of 250 bytes leaves no room for the
  // sibling's suffix.)
  fs::path f = dir / (std::string(245, 'n') + ".json");
  write_text(f, "old");
  // The name is 245 + 5 = 250 bytes. The default suffix, ".tmp-" and twelve characters, adds 17
  // and makes 267, more than the 255 bytes a file name may have on common Linux file systems.
  Status s = write_file_atomic(f, "new");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "File name too long (os error 36)");
  EXPECT_EQ(read_text(f), "old");

  // A failed rename with TempOnFailure::Keep shows the sibling's name: the caller's temp
  // path, "-" and twelve random letters and digits.
  fs::create_directories(dir / "occupied" / "child");
  // The target is a folder, so the rename fails after the sibling has been written. Keep leaves
  // that sibling to be looked at; the first call names its own temp path, the second passes none
  // and gets the default stem.
  ASSERT_FALSE(write_file_atomic(dir / "occupied", "new", dir / "custom.part", TempOnFailure::Keep));
  ASSERT_FALSE(write_file_atomic(dir / "occupied", "new", {}, TempOnFailure::Keep));
  // names_in is sorted, so "custom.part-..." comes before "occupied.tmp-..." and the indexes below
  // are fixed. The count is asserted first because kept[1] would otherwise read past the end.
  std::vector<std::string> kept;
  for (const std::string& name : names_in(dir))
    if (name != f.filename().string() && name != "occupied") kept.push_back(name);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(is_temp_sibling_name(kept[0], "custom.part")) << kept[0];
  EXPECT_TRUE(is_temp_sibling_name(kept[1], "occupied.tmp")) << kept[1];
  EXPECT_EQ(read_text(dir / kept[0]), "new");
}

TEST_F(AtomicFile, ANewFileIsReadableByItsOwnerOnly) {
  // With no umask the file shows exactly the mode it was created with. Under a umask of 077 even a
  // request for 0666 would end as 0600 and the test would prove nothing. The mask belongs to the
  // whole process, so it is put back before the ASSERT, which may leave the function.
  const mode_t old_umask = ::umask(0);
  Status s = write_file_atomic(dir / "new.json", "x");
  ::umask(old_umask);
  ASSERT_TRUE(s);
  EXPECT_EQ(mode_of(dir / "new.json"), 0600u);
}

// The sibling used to have a fixed name and was opened with O_CREAT|O_TRUNC: a link planted
// at that name was followed, its target truncated, given the target's mode and filled, and
// then renamed over the target. Whatever lies at a name already taken is now left alone.
TEST_F(AtomicFile, NeverOpensWhatLiesAtATakenName) {
  // Twelve letters, as a real suffix has, so the planted name is one that a save could pick
  // itself.
  const std::string taken = "AAAAAAAAAAAA";
  struct Case {
    const char* name;
    std::function<void(const fs::path& at)> plant;
  };
  // The file behind the link and hard link cases. Its text and its mode, 0644 against the target's
  // 0600, would both show a write or chmod that went through the planted name.
  const fs::path victim = dir / "victim";
  const fs::path not_yet = dir / "not-yet";
  const Case cases[] = {
      {"link to a file", [&](const fs::path& at) { fs::create_symlink(victim, at); }},
      {"dangling link", [&](const fs::path& at) { fs::create_symlink(not_yet, at); }},
      {"hard link", [&](const fs::path& at) { fs::create_hard_link(victim, at); }},
      {"fifo", [&](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"folder", [&](const fs::path& at) { fs::create_directory(at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, and the victim is written before plant runs because a
    // hard link needs an existing file.
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_text(victim, "the victim's own text");
    ::chmod(victim.c_str(), 0644);
    const fs::path target = dir / "tasks.json";
    write_text(target, "old");
    ::chmod(target.c_str(), 0600);
    const fs::path planted = dir / ("tasks.json.tmp-" + taken);
    c.plant(planted);
    // Makes the save try the planted name first. Since just this one suffix is queued and the save
    // must succeed, it has to go on to another name.
    set_next_temp_suffixes({taken});

    ASSERT_TRUE(write_file_atomic(target, "new"));
    EXPECT_EQ(read_text(target), "new");
    // Reading the text alone would not notice a link renamed over the target, because reading
    // follows it.
    EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
    EXPECT_EQ(read_text(victim), "the victim's own text");
    EXPECT_EQ(mode_of(victim), 0644u);
    // Opening the dangling link with O_CREAT would have made this file.
    EXPECT_FALSE(fs::exists(fs::symlink_status(not_yet)));
    // The planted entry must still be there. symlink_status is needed here too, since a dangling
    // link does not exist for a check that follows it.
    EXPECT_TRUE(fs::exists(fs::symlink_status(planted)));
  }
}

TEST_F(AtomicFile, EveryNameTakenFailsWithoutTouchingTheTarget) {
  std::vector<std::string> suffixes;
  write_text(dir / "victim", "mine");
  for (int i = 0; i < 100; ++i) {
    // Pads the number to nine digits so that the suffix keeps its twelve characters: 7 gives
    // "B000000007ZZ" and 42 gives "B000000042ZZ", 1 + 9 + 2 each.
    const std::string suffix = "B" + std::string(9 - std::to_string(i).size(), '0') + std::to_string(i) + "ZZ";
    suffixes.push_back(suffix);
    fs::create_symlink(dir / "victim", dir / ("tools.json.tmp-" + suffix));
  }
  write_text(dir / "tools.json", "old");
  set_next_temp_suffixes(suffixes);
  // All hundred queued names are taken, so the save has to stop and report the last error, EEXIST,
  // instead of searching on or falling back to writing the target directly.
  Status s = write_file_atomic(dir / "tools.json", "new");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "File exists (os error 17)");
  EXPECT_EQ(read_text(dir / "tools.json"), "old");
  EXPECT_EQ(read_text(dir / "victim"), "mine");
}

TEST_F(AtomicFile, ReplaceTakesTheLinkItselfAndLeavesWhatItPointedAt) {
  write_text(dir / "elsewhere", "not ours");
  fs::create_symlink(dir / "elsewhere", dir / "SKILL.md");
  // Without TargetLink::Replace the same call would write through the link, as the earlier link
  // test shows. Here the rename puts a regular file in the link's place.
  ASSERT_TRUE(write_file_atomic(dir / "SKILL.md", "skill", {}, TempOnFailure::Remove, TargetLink::Replace));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "SKILL.md")));
  EXPECT_EQ(read_text(dir / "SKILL.md"), "skill");
  EXPECT_EQ(read_text(dir / "elsewhere"), "not ours");
}

// Names are random, so a sibling that a crash left behind is never reused; without a
// clean-up every crash would add one file for good.
TEST_F(AtomicFile, ASaveRemovesItsOwnStaleSiblingsOnly) {
  auto age = [](const fs::path& p, int seconds) {
    // Sets access and modification time. AT_SYMLINK_NOFOLLOW ages the link itself; otherwise the
    // victim would get the old time and the link entry would look fresh. It must run after the
    // file is written, since writing renews the time.
    const timespec times[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  const std::string sfx = "Ab3dEf6hIj9L";
  write_text(dir / "victim", "kept");
  struct Entry {
    std::string name;
    // The entries of 61 and 10 seconds lie on either side of the age limit: the older one goes,
    // the younger one stays.
    int age_seconds;
    bool removed;
    bool link = false;
  };
  // The near misses each break one condition: thirteen characters, five characters, a "!" among
  // twelve, another target's stem, or being a link. Their age of 120 seconds would otherwise be
  // enough for removal.
  const Entry entries[] = {
      {"tools.json.tmp-" + sfx, 120, true},
      {"tools.json.tmp-Zz9yXx8wVv7u", 61, true},
      {"tools.json.tmp-Cc1dDd2eEe3f", 10, false},   // another process's save may still run
      {"tools.json.tmp-" + sfx + "x", 120, false},  // not our pattern
      {"tools.json.tmp-short", 120, false},
      {"tools.json.tmp-Ab3dEf6hIj9!", 120, false},
      {"other.json.tmp-" + sfx, 120, false},        // another target's
      {"tools.json.tmp-Ll4mMm5nNn6o", 120, false, true},  // a link: never ours
  };
  for (const Entry& e : entries) {
    if (e.link)
      fs::create_symlink(dir / "victim", dir / e.name);
    else
      write_text(dir / e.name, "left over");
    age(dir / e.name, e.age_seconds);
  }
  // The clean-up is part of an ordinary save; no separate call starts it.
  ASSERT_TRUE(write_file_atomic(dir / "tools.json", "new"));
  for (const Entry& e : entries) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(fs::exists(fs::symlink_status(dir / e.name)), !e.removed);
  }
  EXPECT_EQ(read_text(dir / "victim"), "kept");
}

TEST_F(AtomicFile, ASnapshotIsBoundedAndSaysWhetherThereWasAFile) {
  fs::path f = dir / "enablement.json";
  // A missing file is a successful read with exists false, not an error, so a caller can tell
  // "nothing there yet" from "could not read".
  auto none = read_file_snapshot(f, 8);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->exists);
  write_text(f, "12345678");
  auto full = read_file_snapshot(f, 8);
  ASSERT_TRUE(full) << full.error();
  EXPECT_TRUE(full->exists);
  EXPECT_EQ(full->text, "12345678");
  write_text(f, "123456789");
  // The limit is inclusive: 8 bytes passed above, 9 fail here, and the text is refused rather than
  // cut short.
  auto over = read_file_snapshot(f, 8);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "it is larger than 8 bytes");
  EXPECT_EQ(read_file_snapshot(f, size_t{4} << 20).value().text, "123456789");
  EXPECT_EQ(read_file_snapshot(dir, 8).error(), "it is not a regular file");
}

// Fault: a file that another program rewrites was read, changed and renamed over whatever
// that program had written in between, which was lost.
TEST_F(AtomicFile, ACheckedReplaceGivesWayToAWriterThatCameFirst) {
  const fs::path f = dir / "shared.json";
  struct Case {
    const char* what;
    // No value means that no file is there, both for before and for after.
    std::optional<std::string> before;
    std::function<void()> meanwhile;
    Replaced result;
    std::optional<std::string> after;
  } cases[] = {
      {"nothing happened", "old", [] {}, Replaced::Yes, "new"},
      {"no file before, none since", std::nullopt, [] {}, Replaced::Yes, "new"},
      {"renamed over", "old",
       [&] {
         // The new file holds the same three bytes, so comparing the text or the size would miss
         // it. It still counts as a change because it is another file.
         write_text(dir / "theirs", "old");
         fs::rename(dir / "theirs", f);
       },
       Replaced::FileChanged, "old"},
      {"rewritten in place, same size", "old", [&] { write_text(f, "OLD"); }, Replaced::FileChanged, "OLD"},
      {"removed", "old", [&] { fs::remove(f); }, Replaced::FileChanged, std::nullopt},
      {"made meanwhile", std::nullopt, [&] { write_text(f, "theirs"); }, Replaced::FileChanged, "theirs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(f);
    if (c.before) write_text(f, *c.before);
    auto seen = read_file_snapshot(f, 1024);
    ASSERT_TRUE(seen) << seen.error();
    // Runs between the snapshot and the replacement, where another program's write would be lost.
    c.meanwhile();
    auto replaced = replace_file_if_unchanged(f, "new", *seen);
    // Giving way is an ordinary result, not an error: the call succeeds and its value says
    // FileChanged.
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(*replaced, c.result);
    EXPECT_EQ(read_text(f), c.after);
    EXPECT_EQ(names_in(dir), c.after ? std::set<std::string>{"shared.json"} : std::set<std::string>{});
  }
  // A new file is its owner's only; a replaced one keeps its bits.
  fs::remove(f);
  ASSERT_EQ(*replace_file_if_unchanged(f, "new", *read_file_snapshot(f, 1024)), Replaced::Yes);
  EXPECT_EQ(mode_of(f), 0600u);
  ::chmod(f.c_str(), 0644);
  // Needs a new snapshot: the one used before recorded that no file existed.
  ASSERT_EQ(*replace_file_if_unchanged(f, "newer", *read_file_snapshot(f, 1024)), Replaced::Yes);
  EXPECT_EQ(mode_of(f), 0644u);
}

// Fault: a link planted at the name of a file that other programs share (dangling, or to a
// file of the user's) had the file made at its target, or the target's text replaced.
TEST_F(AtomicFile, ACheckedReplaceNeverGoesThroughALink) {
  const fs::path f = dir / "shared.json";
  const fs::path target = dir / "target";
  for (const bool dangling : {true, false}) {
    SCOPED_TRACE(dangling ? "dangling" : "to a file");
    fs::remove(f);
    fs::remove(target);
    if (!dangling) write_text(target, "{}");
    fs::create_symlink(target, f);
    auto seen = read_file_snapshot(f, 1024);
    ASSERT_FALSE(seen);
    // A dangling link gives this error too. Reporting it as a missing file would let a caller go
    // on and create one.
    EXPECT_EQ(seen.error(), "it is a link");
    // Planted between the read and the replacement.
    fs::remove(f);
    auto none = read_file_snapshot(f, 1024);
    ASSERT_TRUE(none);
    fs::create_symlink(target, f);
    // The snapshot says there was no file, so the link that has appeared since counts as a change,
    // even when it leads nowhere.
    auto replaced = replace_file_if_unchanged(f, "new", *none);
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(*replaced, Replaced::FileChanged);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(f)));
    EXPECT_EQ(read_text(target), dangling ? std::nullopt : std::optional<std::string>("{}"));
  }
}

TEST_F(AtomicFile, ACheckedRemovalGivesWayToAWriterThatCameFirst) {
  const fs::path f = dir / "shared.json";
  write_text(f, "{}");
  auto seen = read_file_snapshot(f, 1024);
  ASSERT_TRUE(seen);
  write_text(f, "{1}");
  EXPECT_EQ(*remove_file_if_unchanged(f, *seen), Replaced::FileChanged);
  EXPECT_EQ(read_text(f), "{1}");
  // The refused snapshot stays out of date; reading again is what lets the second removal succeed.
  seen = read_file_snapshot(f, 1024);
  EXPECT_EQ(*remove_file_if_unchanged(f, *seen), Replaced::Yes);
  EXPECT_EQ(names_in(dir), std::set<std::string>{});
}

// Files written into the folder land there and nowhere else: a link at the folder's name
// is refused, not followed.
TEST_F(AtomicFile, AnOwnFolderIsMadeOrOpenedButNeverThroughALink) {
  const fs::path elsewhere = dir / "elsewhere";
  fs::create_directory(elsewhere);
  fs::create_directory_symlink(elsewhere, dir / "linked");
  write_text(dir / "file", "x");
  struct Case {
    const char* name;
    fs::path folder;
    // Part of the message, looked up with find because the full path stands before it. No value
    // means the folder must open.
    std::optional<std::string> error;
  } cases[] = {
      {"new, with its parent", dir / "a" / "b", std::nullopt},
      {"there already", elsewhere, std::nullopt},
      {"a link to a folder", dir / "linked", "linked: it is a link"},
      {"a dangling link", dir / "dangling", "dangling: it is a link"},
      {"a file", dir / "file", "file: Not a directory"},
  };
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_own_folder(c.folder);
    if (c.error) {
      ASSERT_FALSE(opened);
      EXPECT_NE(opened.error().find(*c.error), std::string::npos) << opened.error();
      continue;
    }
    ASSERT_TRUE(opened) << opened.error();
    // Writes relative to the open descriptor, so the folder's path is not looked up again after
    // the check.
    ASSERT_TRUE(write_file_atomic_at(opened->get(), "f", "text", TargetLink::Replace));
    EXPECT_EQ(read_text(c.folder / "f"), "text");
  }
  // The one "f" comes from the case that opens this folder by its own name; the case through the
  // link stopped before writing.
  EXPECT_EQ(names_in(elsewhere), std::set<std::string>{"f"});
  EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(TempSiblingName, IsTheStemADashAndTwelveLettersOrDigits) {
  EXPECT_TRUE(is_temp_sibling_name("a.tmp-0123456789az", "a.tmp"));
  EXPECT_TRUE(is_temp_sibling_name("a.tmp-ABCDEFGHIJKL", "a.tmp"));
  // Eleven characters after the dash, one too few; the next line has twelve, but the last is a
  // dash.
  EXPECT_FALSE(is_temp_sibling_name("a.tmp-0123456789a", "a.tmp"));
  EXPECT_FALSE(is_temp_sibling_name("a.tmp-0123456789a-", "a.tmp"));
  EXPECT_FALSE(is_temp_sibling_name("a.tmp.0123456789az", "a.tmp"));
  EXPECT_FALSE(is_temp_sibling_name("b.tmp-0123456789az", "a.tmp"));
  EXPECT_FALSE(is_temp_sibling_name("a.tmp", "a.tmp"));
  // Of any file: the default stem is the file's name and ".tmp".
  EXPECT_TRUE(is_any_temp_sibling_name("piece.12-34.tmp-0123456789az"));
  EXPECT_TRUE(is_any_temp_sibling_name("x.tmp-0123456789az"));
  EXPECT_FALSE(is_any_temp_sibling_name("piece.12-34"));
  EXPECT_FALSE(is_any_temp_sibling_name("piece.tmp-12"));
  EXPECT_FALSE(is_any_temp_sibling_name("piece.tmp-0123456789a!"));
  // The dot before "tmp" must be a real dot, not just some character.
  EXPECT_FALSE(is_any_temp_sibling_name("pieceXtmp-0123456789az"));
}

TEST_F(AtomicFile, FailuresLeaveNothingBehind) {
  struct Case {
    const char* name;
    fs::path target;
    std::string error;
  };
  fs::create_directories(dir / "occupied" / "child");  // rename over a non-empty folder fails
  const Case cases[] = {
      {"missing folder", dir / "missing" / "tools.json", "No such file or directory (os error 2)"},
      {"target is a folder", dir / "occupied", "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = write_file_atomic(c.target, "new");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), c.error);
  }
  // A save does not create missing parent folders, unlike open_own_folder.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  EXPECT_EQ(names_in(dir), std::set<std::string>{"occupied"});
}

}  // namespace
}  // namespace tasven::platform
