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

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(RuntimeDir, CreatedPrivateUnderXdgRuntimeDir) {
  test::TempSandbox sandbox;
  // A permissive umask must not widen the folder.
  mode_t old_umask = ::umask(0);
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
  mode_t old_umask = ::umask(0277);
  auto dir = runtime_dir();
  ::umask(old_umask);
  ASSERT_TRUE(dir) << dir.error();
  EXPECT_EQ(mode_of(*dir), 0700u);
}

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
    if (c.xdg) xdg = c.xdg->empty() || *c.xdg == "relative" ? *c.xdg : (sandbox.root() / *c.xdg).string();
    test::ScopedEnv runtime("XDG_RUNTIME_DIR", xdg);
    auto dir = runtime_dir();
    ASSERT_TRUE(dir) << dir.error();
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
    struct stat planted {};
    ASSERT_EQ(::lstat(fixed.c_str(), &planted), 0);

    auto dir = runtime_dir();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(dir->parent_path(), sandbox.tmp());
    EXPECT_EQ(dir->filename().string().rfind(fixed_name + "-", 0), 0u) << *dir;
    EXPECT_EQ(dir->filename().string().size(), fixed_name.size() + 7) << *dir;
    struct stat st {};
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_uid, ::getuid());
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    for (int i = 0; i < 3; ++i) {
      auto again = runtime_dir();
      ASSERT_TRUE(again) << again.error();
      EXPECT_EQ(*again, *dir) << "call " << i;
    }

    struct stat after {};
    ASSERT_EQ(::lstat(fixed.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, planted.st_mode);
    EXPECT_EQ(after.st_uid, planted.st_uid);
  }
}

TEST(RuntimeDir, AFreshFolderThatVanishesIsReplacedByAnotherPrivateOne) {
  test::TempSandbox sandbox;
  test::ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
  const fs::path fixed = sandbox.tmp() / ("tasven-cli-" + std::to_string(::getuid()));
  fs::create_directory(fixed);
  ::chmod(fixed.c_str(), 0755);
  auto first = runtime_dir();
  ASSERT_TRUE(first) << first.error();
  // A temp cleaner removes it and someone else takes the name.
  fs::remove(*first);
  fs::create_directory(*first);
  ::chmod(first->c_str(), 0777);
  auto second = runtime_dir();
  ASSERT_TRUE(second) << second.error();
  EXPECT_NE(*second, *first);
  EXPECT_EQ(mode_of(*second), 0700u);
}

TEST(OwnProgram, OnlyAProgramNoOtherUserCanHavePutThereOrChangedPasses) {
  // The screen reader was run from a folder other users can write: another user's program
  // beside a copy of the program in such a folder ran as the user.
  test::TempSandbox sandbox;
  const uid_t me = ::geteuid();
  // Another user who owns what a case gives them: as root, nobody owns it; otherwise the
  // check is made for a user other than the one who owns everything here.
  const uid_t nobody = 65534;
  struct Case {
    const char* name;
    mode_t folder_mode = 0755;
    mode_t file_mode = 0755;
    bool others_folder = false;
    bool others_file = false;
    // The program is a link to a file in a second folder of this mode.
    std::optional<mode_t> linked_folder_mode = std::nullopt;
    // What the failure says (after the path), or nothing for a pass.
    std::optional<std::string> error = std::nullopt;
  };
  const Case cases[] = {
      {.name = "ours, written by us only"},
      {.name = "private", .folder_mode = 0700, .file_mode = 0700},
      {.name = "file the group can write", .file_mode = 0775, .error = "prog can be written by other users"},
      {.name = "file anyone can write", .file_mode = 0757, .error = "prog can be written by other users"},
      {.name = "folder the group can write", .folder_mode = 0775, .error = "dir can be written by other users"},
      {.name = "sticky folder anyone can write", .folder_mode = 01777, .error = "dir can be written by other users"},
      {.name = "another user's file", .others_file = true, .error = "prog belongs to another user"},
      {.name = "another user's folder", .others_folder = true, .error = "dir belongs to another user"},
      {.name = "a link to our file in our folder", .linked_folder_mode = 0755},
      {.name = "a link to a file in a folder anyone can write", .linked_folder_mode = 0777,
       .error = "real can be written by other users"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = sandbox.root() / std::to_string(number++);
    const fs::path dir = root / "dir";
    fs::create_directories(dir);
    fs::path file = dir / "prog";
    if (c.linked_folder_mode) {
      fs::create_directories(root / "real");
      file = root / "real" / "prog";
      fs::create_symlink(file, dir / "prog");
      ::chmod((root / "real").c_str(), *c.linked_folder_mode);
    }
    test::write_text(file, "#!/bin/sh\n");
    ::chmod(file.c_str(), c.file_mode);
    ::chmod(dir.c_str(), c.folder_mode);
    uid_t user = me;
    if (c.others_file || c.others_folder) {
      if (me == 0) {
        if (c.others_file) {
          ASSERT_EQ(::chown(file.c_str(), nobody, nobody), 0);
        }
        if (c.others_folder) {
          ASSERT_EQ(::chown(dir.c_str(), nobody, nobody), 0);
        }
      } else {
        user = me + 1;  // then everything here is another user's: the folder fails first
        if (c.others_file) continue;
      }
    }
    auto s = check_own_program(dir / "prog", user);
    if (!c.error) {
      EXPECT_TRUE(s) << s.error();
    } else {
      ASSERT_FALSE(s);
      EXPECT_NE(s.error().find(*c.error), std::string::npos) << s.error();
    }
  }
}

TEST(OwnProgram, RootsProgramsPassAndAMissingOneOrAFolderDoNot) {
  // /bin/sh and its folders belong to root (/bin is a link to usr/bin on a merged system).
  EXPECT_TRUE(check_own_program("/bin/sh", ::geteuid()));
  test::TempSandbox sandbox;
  auto missing = check_own_program(sandbox.root() / "absent", ::geteuid());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("No such file or directory"), std::string::npos) << missing.error();
  fs::create_directories(sandbox.root() / "folder");
  auto folder = check_own_program(sandbox.root() / "folder", ::geteuid());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("folder is not a file"), std::string::npos) << folder.error();
}

TEST(HomeDir, ComesFromHome) {
  test::TempSandbox sandbox;
  EXPECT_EQ(home_dir(), sandbox.home());
  EXPECT_EQ(program_dir(), sandbox.home() / ".tasven-cli");
  // An empty HOME is no home: the password database answers instead.
  test::ScopedEnv empty("HOME", "");
  auto fallback = home_dir();
  ASSERT_TRUE(fallback);
  EXPECT_FALSE(fallback->empty());
  EXPECT_NE(*fallback, sandbox.home());
}

}  // namespace
}  // namespace tasven::platform
