// A helper program is run only when no other user can have put it where it lies or changed it,
// and what runs is the file that was checked, whatever its path leads to by then.
#include "platform/own_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "platform/spawn.h"
#include "support/temp_env.h"

namespace tasven::platform {
namespace {

namespace fs = std::filesystem;

// Fault: the screen reader was run from a folder other users can write, and by its path again
// after the check: another user's program put there, or swapped in through a folder higher up
// that the group could write, ran as the user.
TEST(OwnProgram, OnlyAProgramNoOtherUserCanHavePutThereOrChangedPasses) {
  test::TempSandbox sandbox;
  const uid_t me = ::geteuid();
  const uid_t nobody = 65534;
  struct Case {
    const char* name;
    mode_t above_mode = 0755;  // the folder that holds `dir`
    mode_t folder_mode = 0755;
    mode_t file_mode = 0755;
    bool others_folder = false;
    bool others_file = false;
    // The program's name is a link to a file in a second folder (sound in every way).
    bool program_is_link = false;
    // `dir` is a link to a second folder that holds the program (sound in every way).
    bool folder_is_link = false;
    // What the failure says (after the path), or nothing for a pass.
    std::optional<std::string> error = std::nullopt;
  };
  const Case cases[] = {
      {.name = "ours, written by us only"},
      {.name = "private", .folder_mode = 0700, .file_mode = 0700},
      {.name = "file the group can write", .file_mode = 0775, .error = "dir/prog can be written by other users"},
      {.name = "file anyone can write", .file_mode = 0757, .error = "dir/prog can be written by other users"},
      {.name = "folder the group can write", .folder_mode = 0775, .error = "dir can be written by other users"},
      {.name = "sticky folder anyone can write", .folder_mode = 01777},
      {.name = "a shared folder higher up, group-writable and setgid", .above_mode = 02775,
       .error = "above can be written by other users"},
      {.name = "another user's file", .others_file = true, .error = "dir/prog belongs to another user"},
      {.name = "another user's folder", .others_folder = true, .error = "dir belongs to another user"},
      {.name = "a link to our file in our folder", .program_is_link = true, .error = "dir/prog is a link"},
      {.name = "a folder on the way is a link", .folder_is_link = true, .error = "above/dir is a link"},
  };
  int number = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path above = sandbox.root() / std::to_string(number++) / "above";
    const fs::path dir = above / "dir";
    const fs::path real = above / "real";
    fs::create_directories(real);
    if (c.folder_is_link)
      fs::create_directory_symlink("real", dir);
    else
      fs::create_directory(dir);
    fs::path file = (c.folder_is_link ? real : dir) / "prog";
    if (c.program_is_link) {
      file = real / "prog";
      fs::create_symlink(file, dir / "prog");
    }
    test::write_text(file, "#!/bin/sh\n");
    ::chmod(file.c_str(), c.file_mode);
    if (!c.folder_is_link) ::chmod(dir.c_str(), c.folder_mode);
    ::chmod(above.c_str(), c.above_mode);
    uid_t user = me;
    if (c.others_file || c.others_folder) {
      if (me != 0) continue;  // another user cannot be played
      ASSERT_EQ(::chown((c.others_file ? file : dir).c_str(), nobody, nobody), 0);
    }
    auto opened = open_own_program(dir / "prog", user);
    if (!c.error) {
      ASSERT_TRUE(opened) << opened.error();
      EXPECT_TRUE(S_ISREG(opened->st.st_mode));
      EXPECT_TRUE(still_the_checked_program(dir / "prog", *opened));
    } else {
      ASSERT_FALSE(opened);
      EXPECT_NE(opened.error().find(*c.error), std::string::npos) << opened.error();
      EXPECT_TRUE(opened.error().starts_with(sandbox.root().string())) << opened.error();
    }
  }
}

TEST(OwnProgram, RootsProgramsPassAndAMissingOneAFolderOrARelativePathDoNot) {
  // The shell itself, by its real path (/bin is a link on a merged system).
  EXPECT_TRUE(open_own_program(fs::canonical("/bin/sh"), ::geteuid()));
  test::TempSandbox sandbox;
  auto missing = open_own_program(sandbox.root() / "absent", ::geteuid());
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("absent: No such file or directory"), std::string::npos) << missing.error();
  fs::create_directories(sandbox.root() / "folder");
  auto folder = open_own_program(sandbox.root() / "folder", ::geteuid());
  ASSERT_FALSE(folder);
  EXPECT_NE(folder.error().find("folder is not a file"), std::string::npos) << folder.error();
  for (const fs::path& odd : {fs::path("bin/sh"), sandbox.root() / ".." / "x", sandbox.root() / "folder" / "."}) {
    SCOPED_TRACE(odd);
    auto refused = open_own_program(odd, ::geteuid());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("not the absolute path of a file"), std::string::npos) << refused.error();
  }
}

// The file that was checked is the one that runs: a program renamed over it afterwards, as a
// swap of the folders on the way would bring in, is not.
TEST(OwnProgram, RunsTheCheckedFileWhateverItsPathLeadsToSince) {
  test::TempSandbox sandbox;
  const fs::path prog = sandbox.root() / "prog";
  fs::copy_file(fs::canonical("/bin/true"), prog);
  auto checked = open_own_program(prog, ::geteuid());
  ASSERT_TRUE(checked) << checked.error();
  fs::copy_file(fs::canonical("/bin/false"), sandbox.root() / "other");
  fs::rename(sandbox.root() / "other", prog);
  EXPECT_FALSE(still_the_checked_program(prog, *checked));

  auto child = spawn_process({.argv = {prog.string()}, .program_fd = checked->fd.get()});
  ASSERT_TRUE(child) << child.error();
  auto status = wait_process(child->pid);
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, 0) << "the file now at the path ran";

  // A change of the file itself (its mode here) also asks for a new check.
  auto again = open_own_program(prog, ::geteuid());
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(still_the_checked_program(prog, *again));
  ::chmod(prog.c_str(), 0700);
  EXPECT_FALSE(still_the_checked_program(prog, *again));
}

}  // namespace
}  // namespace tasven::platform
