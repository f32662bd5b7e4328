// Atomic replacement of files the program owns.
#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <set>

#include "support/temp_env.h"

namespace tasven::util {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::write_text;

// The mask keeps the permission, setuid, setgid and sticky bits and drops the file type, so a
// regular file with mode 0640 gives 0640. stat follows links. If it fails, the test is marked
// failed and the zeroed struct yields 0.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Directory order is unspecified, so names go into a set. Comparing the whole set catches a
// leftover file whatever it is called. Subfolders are listed by name but not entered.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class AtomicFile : public ::testing::Test {
 protected:
  test::TempSandbox sandbox;
  // Initialised from sandbox, so it must stay declared after it.
  fs::path dir = sandbox.home();
};

TEST_F(AtomicFile, CreatesAndReplacesLeavingNoTemporaryFile) {
  fs::path f = dir / "tools.json";
  ASSERT_TRUE(write_file_atomic(f, "first"));
  EXPECT_EQ(read_text(f), "first");
  // The explicit length 6 keeps the NUL and the "nd" after it; without it the string would end at
  // "sec".
  ASSERT_TRUE(write_file_atomic(f, std::string("sec\0nd", 6)));
  EXPECT_EQ(read_text(f), std::string("sec\0nd", 6));
  ASSERT_TRUE(write_file_atomic(f, ""));
  EXPECT_EQ(read_text(f), "");
  EXPECT_EQ(names_in(dir), std::set<std::string>{"tools.json"});
}

TEST_F(AtomicFile, KeepsThePermissionBits) {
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
  fs::create_symlink("real/tasks.json", dir / "tasks.json");  // relative, as dotfile managers make them

  ASSERT_TRUE(write_file_atomic(dir / "tasks.json", "new"));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(dir / "tasks.json")));
  // read_symlink returns the stored text unresolved, so a link rewritten as an absolute path would
  // fail here.
  EXPECT_EQ(fs::read_symlink(dir / "tasks.json"), "real/tasks.json");
  EXPECT_EQ(read_text(dir / "real" / "tasks.json"), "new");
  EXPECT_EQ(mode_of(dir / "real" / "tasks.json"), 0600u);
  EXPECT_EQ(names_in(dir / "real"), std::set<std::string>{"tasks.json"});
}

TEST_F(AtomicFile, WritesThroughTheTemporarySibling) {
  // When the sibling cannot be made, the target is left exactly as it was: the new text
  // never goes into the target directly.
  fs::path f = dir / "tools.json";
  write_text(f, "old");
  // A folder holding the temporary name makes opening it for writing fail, even for root, whom
  // permission bits would not stop.
  fs::create_directory(dir / "tools.json.tmp");
  Status s = write_file_atomic(f, "new");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "Is a directory (os error 21)");
  EXPECT_EQ(read_text(f), "old");

  // A temp path of the caller's choosing is used instead and is gone afterwards.
  ASSERT_TRUE(write_file_atomic(f, "new", dir / "custom.part"));
  EXPECT_EQ(read_text(f), "new");
  // tools.json.tmp is still the folder made above; custom.part must be missing from the set.
  EXPECT_EQ(names_in(dir), (std::set<std::string>{"tools.json", "tools.json.tmp"}));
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
  // The missing parent folder must not be created on the way to the error.
  EXPECT_FALSE(fs::exists(dir / "missing"));
  // A temporary file left beside the occupied folder would show up here as a second name.
  EXPECT_EQ(names_in(dir), std::set<std::string>{"occupied"});
}

}  // namespace
}  // namespace tasven::util
