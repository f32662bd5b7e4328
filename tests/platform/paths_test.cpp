/*
 * Checks where runtime_dir() puts the program's private folder and what it does when the place is
 * already taken, then how home_dir() and program_dir() follow HOME. Each test works in its own
 * TempSandbox, and where it needs another XDG_RUNTIME_DIR or HOME it declares a ScopedEnv after
 * the sandbox, so the override is undone before the sandbox goes. Two policies show: under
 * XDG_RUNTIME_DIR an unfit entry is an error, while in the temporary folder it leads to a fresh
 * folder with a longer name.
 */
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <string>

#include "support/temp_env.h"

namespace tasven::platform {
namespace {

// Uses lstat, so a link reports its own mode and not that of the folder it points to. The 07777
// mask keeps the set-id and sticky bits, so a comparison with 0700 also rules those out.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(RuntimeDir, CreatedPrivateUnderXdgRuntimeDir) {
  test::TempSandbox sandbox;
  // A permissive umask must not widen the folder.
  mode_t old_umask = ::umask(0);
  // The umask belongs to the whole process, so it is put back right after the call, before an
  // assertion can leave the test.
  auto dir = runtime_dir();
  ::umask(old_umask);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(*dir, sandbox.runtime() / "tasven-cli");
  EXPECT_EQ(mode_of(*dir), 0700u);
  // A second call finds it again.
  auto again = runtime_dir();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, *dir);
}

TEST(RuntimeDir, RestrictiveUmaskStillGivesAUsableFolder) {
  test::TempSandbox sandbox;
  // 0277 takes away the owner's write bit too: a plain mkdir with 0700 would give 0500, a folder
  // the program could not write to. The expected 0700 therefore has to be set regardless of the
  // umask.
  mode_t old_umask = ::umask(0277);
  auto dir = runtime_dir();
  ::umask(old_umask);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(mode_of(*dir), 0700u);
}

// The entry is put in place before the first call, and the error must name both the path and the
// reason.
TEST(RuntimeDir, RefusesAFolderOthersCanReachOrALink) {
  struct Case {
    const char* name;
    void (*prepare)(const fs::path& dir, const fs::path& root);
    const char* reason;
  };
  const Case cases[] = {
      {"mode 0755", [](const fs::path& dir, const fs::path&) {
         fs::create_directory(dir);
         ::chmod(dir.c_str(), 0755);
       }, "open to other users"},
      {"link to a private folder", [](const fs::path& dir, const fs::path& root) {
         // The target is private and ours, so only a check of the link itself can refuse it.
         fs::create_directory(root / "elsewhere");
         ::chmod((root / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(root / "elsewhere", dir);
       }, "not a directory"},
      {"a file", [](const fs::path& dir, const fs::path&) { test::write_text(dir, ""); }, "not a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempSandbox sandbox;
    fs::path dir = sandbox.runtime() / "tasven-cli";
    c.prepare(dir, sandbox.root());
    auto got = runtime_dir();
    // The streamed *got is evaluated only when the assertion fails, which is when there is a value
    // to print.
    ASSERT_FALSE(got) << *got;
    EXPECT_NE(got.error().find(dir.string()), std::string::npos) << got.error();
    EXPECT_NE(got.error().find(c.reason), std::string::npos) << got.error();
  }
}

TEST(RuntimeDir, FallsBackToTmpdirWithTheUserId) {
  struct Case {
    const char* name;
    std::optional<std::string> xdg;  // relative to the sandbox root when set
  };
  for (const Case& c : {Case{"unset", std::nullopt}, Case{"empty", ""}, Case{"missing folder", "no-such"},
                        Case{"relative", "relative"}}) {
    SCOPED_TRACE(c.name);
    test::TempSandbox sandbox;
    std::optional<std::string> xdg;
    // "empty" and "relative" go in literally, since their form is what is tested; "no-such"
    // becomes an absolute path under the sandbox that does not exist.
    if (c.xdg) xdg = c.xdg->empty() || *c.xdg == "relative" ? *c.xdg : (sandbox.root() / *c.xdg).string();
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", xdg);
    auto dir = runtime_dir();
    ASSERT_TRUE(dir) << dir.error();
    // The user id in the name keeps users apart in a temporary folder they share.
    EXPECT_EQ(*dir, sandbox.tmp() / ("tasven-cli-" + std::to_string(::getuid())));
    EXPECT_EQ(mode_of(*dir), 0700u);
  }
}

// Without XDG_RUNTIME_DIR the fixed name lies in the shared temporary folder, where any
// user can take it first. Whatever holds it, the run gets a fresh private folder of its
// own, the same one on every call, and leaves the planted entry alone.
TEST(RuntimeDir, AFixedTempNameThatIsNotOursGivesAFreshPrivateFolder) {
  struct Case {
    const char* name;
    void (*plant)(const fs::path& fixed, const fs::path& root);
    bool needs_root;
  };
  const Case cases[] = {
      {"owned by another user", [](const fs::path& fixed, const fs::path&) {
         fs::create_directory(fixed);
         ::chmod(fixed.c_str(), 0700);
         // Only a void function can hold ASSERT_EQ, and a failure here returns from this lambda,
         // not from the test.
         ASSERT_EQ(::chown(fixed.c_str(), 65534, 65534), 0);
       }, true},
      {"mode 0777", [](const fs::path& fixed, const fs::path&) {
         fs::create_directory(fixed);
         ::chmod(fixed.c_str(), 0777);
       }, false},
      {"link to a folder of ours", [](const fs::path& fixed, const fs::path& root) {
         fs::create_directory(root / "elsewhere");
         ::chmod((root / "elsewhere").c_str(), 0700);
         fs::create_directory_symlink(root / "elsewhere", fixed);
       }, false},
      {"a file", [](const fs::path& fixed, const fs::path&) { test::write_text(fixed, ""); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needs_root && ::geteuid() != 0) {
      std::printf("skipped \"%s\": only root can give a folder to another user\n", c.name);
      continue;
    }
    test::TempSandbox sandbox;
    test::ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
    const std::string fixed_name = "tasven-cli-" + std::to_string(::getuid());
    const fs::path fixed = sandbox.tmp() / fixed_name;
    c.plant(fixed, sandbox.root());
    // Taken before the call, to compare with the entry's state afterwards.
    struct stat planted {};
    ASSERT_EQ(::lstat(fixed.c_str(), &planted), 0);

    auto dir = runtime_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->parent_path(), sandbox.tmp());
    EXPECT_EQ(dir->filename().string().rfind(fixed_name + "-", 0), 0u) << *dir;
    // The 7 is the dash and six more characters: for user 1000 the fixed name has 15 characters
    // and the fresh one 22.
    EXPECT_EQ(dir->filename().string().size(), fixed_name.size() + 7) << *dir;
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // A call that made a new folder each time would give a different path here.
    for (int i = 0; i < 3; ++i) {
      auto again = runtime_dir();
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(*again, *dir) << "call " << i;
    }

    struct stat after {};
    ASSERT_EQ(::lstat(fixed.c_str(), &after), 0);
    // st_mode holds the file type as well as the permissions, so this also notices a link or file
    // replaced by a folder.
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(after.st_uid, planted.st_uid);
  }
}

TEST(RuntimeDir, AFreshFolderThatVanishesIsReplacedByAnotherPrivateOne) {
  test::TempSandbox sandbox;
  test::ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
  const fs::path fixed = sandbox.tmp() / ("tasven-cli-" + std::to_string(::getuid()));
  // Mode 0755 makes the fixed name unfit, so the first call already has to choose a fresh folder.
  fs::create_directory(fixed);
  ::chmod(fixed.c_str(), 0755);
  auto first = runtime_dir();
  ASSERT_TRUE(first) << first.error();
  // A temp cleaner removes it and someone else takes the name.
  fs::remove(*first);
  // The remembered path exists again but is open to everyone, so a check for existence alone would
  // wrongly accept it.
  fs::create_directory(*first);
  ::chmod(first->c_str(), 0777);
  auto second = runtime_dir();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(mode_of(*second), 0700u);
}

TEST(HomeDir, ComesFromHome) {
  test::TempSandbox sandbox;
  EXPECT_EQ(home_dir(), sandbox.home());
  EXPECT_EQ(program_dir(), sandbox.home() / ".tasven-cli");
  // An empty HOME is no home: the password database answers instead.
  test::ScopedEnv empty("HOME", "");
  // This needs the user running the tests to have a home folder in the password database.
  auto fallback = home_dir();
  ASSERT_TRUE(fallback);
  EXPECT_FALSE(fallback->empty());
  EXPECT_NE(*fallback, sandbox.home());
}

}  // namespace
}  // namespace tasven::platform
