// fs_delete, fs_rename and fs_paste over a temporary tree.
#include "workspace/file_ops.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>

#include "platform/os_error.h"
#include "support/stderr_capture.h"
#include "support/temp_env.h"

namespace tasven::workspace {
namespace {

namespace fs = std::filesystem;
using platform::os_error_text;

// Expected for "/" itself and for a folder directly below it such as "/tmp", also when the path
// reaches the root through "..".
constexpr const char* kShallow = "Operation rejected: path is too shallow (system-level directory)";
constexpr const char* kProtected = "Operation rejected: the home folder and the folders above it are protected";

// Every entry below `root` with what it is: a file's content, "<dir>", "-> target" or "<fifo>".
std::map<std::string, std::string> snapshot(const fs::path& root) {
  // The map is sorted by path, so two snapshots compare equal whatever order the directory entries
  // come in.
  std::map<std::string, std::string> out;
  // By default the iterator does not descend into linked folders, so "link-dir" gives one entry
  // and the files behind it give none.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    std::string key = p.lexically_relative(root).string();  // fs::relative would follow links
    // Links have to be tested first: the checks after this one follow them and would report a link
    // to a folder as "<dir>". The fifo test in turn comes before the read, because opening a fifo
    // that has no writer blocks.
    if (fs::is_symlink(fs::symlink_status(p)))
      out[key] = "-> " + fs::read_symlink(p).string();
    else if (fs::is_directory(p))
      out[key] = "<dir>";
    else if (fs::is_fifo(p))
      out[key] = "<fifo>";
    else
      out[key] = test::read_text(p).value_or("<unreadable>");
  }
  return out;
}

// The tree holds one example of each kind the operations must tell apart: files, nested folders,
// links to a file and to a folder, a hard link and a fifo. `outside` is where the links lead and
// must stay as it is. The members are public so that the lambdas of the refusal cases can reach
// them.
class FileOps : public ::testing::Test {
 public:
  test::TempSandbox sandbox;
  fs::path work = sandbox.root() / "work";
  fs::path outside = sandbox.root() / "outside";

  void SetUp() override {
    fs::create_directories(work / "src" / "sub");
    fs::create_directories(work / "docs");
    fs::create_directories(work / "docs2");
    fs::create_directories(outside / "target");
    test::write_text(work / "a.txt", "A");
    test::write_text(work / "b.txt", "B");
    test::write_text(work / "src" / "main.c", "main");
    // Same name as work/a.txt but other content, so a copy or move of a.txt into docs meets a real
    // conflict and an overwrite would show in the snapshot.
    test::write_text(work / "docs" / "a.txt", "other A");
    test::write_text(outside / "target" / "file.txt", "kept");
    fs::create_directory_symlink(outside / "target", work / "link-dir");
    fs::create_symlink(outside / "target" / "file.txt", work / "link-file");
    fs::create_directory_symlink(outside / "target", work / "src" / "inner-link");
    // Two paths for one file: comparing paths would not reveal that copying a.txt into docs2 is a
    // copy onto itself.
    fs::create_hard_link(work / "a.txt", work / "docs2" / "a.txt");
    // A folder that already has the name of the link, for the case where copying "link-dir" into
    // docs3 must fail with EEXIST.
    fs::create_directories(work / "docs3" / "link-dir");
    ASSERT_EQ(::mkfifo((work / "pipe").c_str(), 0600), 0);
  }

  // An empty `rel` gives the path of `work` with a trailing separator, which is how some cases
  // name `work` itself as the target.
  std::string p(const std::string& rel) const { return (work / rel).string(); }
};

// The operation takes the fixture as an argument, so the table can be written as plain lambdas
// without captures.
struct RefusalCase {
  const char* name;
  std::function<Status(const FileOps&)> op;
  std::string expected;  // "@" stands for the path of `work` in the text
};

// The snapshots before and after each refused call must match, so a refusal that comes after part
// of the work was done fails here as well.
TEST_F(FileOps, RefusalsChangeNothing) {
  const std::string enoent = os_error_text(ENOENT);
  // Some cases also fix the order of the checks: the unknown action "move" with a missing source
  // reports the invalid path, so the source is looked at before the action. The same action with a
  // good source and target reports the action.
  const RefusalCase cases[] = {
      {"delete the root", [](auto&) { return fs_delete("/"); }, kShallow},
      {"delete a folder below the root", [](auto&) { return fs_delete("/tmp"); }, kShallow},
      {"delete through dot-dot to the root", [](auto&) { return fs_delete("/tmp/.."); }, kShallow},
      {"delete a missing entry", [](auto& f) { return fs_delete(f.p("missing")); }, "Invalid path: " + enoent},
      {"delete with a NUL byte", [](auto& f) { return fs_delete(f.p("a.txt") + std::string("\0x", 2)); },
       "Invalid path: the path contains a NUL byte"},
      {"delete home", [](auto& f) { return fs_delete(f.sandbox.home().string()); }, kProtected},
      {"delete home with a trailing slash", [](auto& f) { return fs_delete(f.sandbox.home().string() + "/"); },
       kProtected},
      {"delete a folder above home", [](auto& f) { return fs_delete(f.sandbox.root().string()); }, kProtected},
      {"rename home", [](auto& f) { return fs_rename(f.sandbox.home().string(), "x"); }, kProtected},
      {"rename a shallow folder", [](auto&) { return fs_rename("/tmp", "x"); }, kShallow},
      {"rename onto an existing name", [](auto& f) { return fs_rename(f.p("a.txt"), "b.txt"); },
       "Rename failed: " + os_error_text(EEXIST)},
      {"rename to a parent path", [](auto& f) { return fs_rename(f.p("a.txt"), "../x.txt"); },
       "Rename failed: the new name must be one plain name: ../x.txt"},
      {"rename into a subfolder", [](auto& f) { return fs_rename(f.p("a.txt"), "src/x.txt"); },
       "Rename failed: the new name must be one plain name: src/x.txt"},
      {"rename to dot-dot", [](auto& f) { return fs_rename(f.p("a.txt"), ".."); },
       "Rename failed: the new name must be one plain name: .."},
      {"rename to nothing", [](auto& f) { return fs_rename(f.p("a.txt"), ""); },
       "Rename failed: the new name must be one plain name: "},
      {"copy a folder into itself", [](auto& f) { return fs_paste("copy", f.p("src"), f.p("src")); },
       "Copy dir failed: a folder cannot be copied into itself"},
      {"copy a folder below itself", [](auto& f) { return fs_paste("copy", f.p("src"), f.p("src/sub")); },
       "Copy dir failed: a folder cannot be copied into itself"},
      {"copy a file onto itself", [](auto& f) { return fs_paste("copy", f.p("a.txt"), f.p("")); },
       "Copy failed: the destination is the source itself"},
      {"copy a file onto a hard link of itself", [](auto& f) { return fs_paste("copy", f.p("a.txt"), f.p("docs2")); },
       "Copy failed: the destination is the source itself"},
      {"copy onto an existing file", [](auto& f) { return fs_paste("copy", f.p("a.txt"), f.p("docs")); },
       "Copy failed: " + os_error_text(EEXIST)},
      {"move onto an existing file", [](auto& f) { return fs_paste("cut", f.p("a.txt"), f.p("docs")); },
       "Move failed: " + os_error_text(EEXIST)},
      {"unknown action", [](auto& f) { return fs_paste("move", f.p("a.txt"), f.p("docs2")); }, "Unknown action: move"},
      {"unknown action with a missing source", [](auto& f) { return fs_paste("move", f.p("missing"), f.p("docs")); },
       "Invalid path: " + enoent},
      {"target below the root", [](auto& f) { return fs_paste("copy", f.p("a.txt"), "/tmp"); },
       "Operation rejected: target is a system-level directory"},
      {"missing target", [](auto& f) { return fs_paste("copy", f.p("a.txt"), f.p("nowhere")); },
       "Invalid target directory: " + enoent},
      {"target is a file", [](auto& f) { return fs_paste("copy", f.p("a.txt"), f.p("b.txt")); },
       "Copy failed: " + os_error_text(ENOTDIR)},
      {"move home away", [](auto& f) { return fs_paste("cut", f.sandbox.home().string(), f.p("docs")); }, kProtected},
      {"copy a fifo", [](auto& f) { return fs_paste("copy", f.p("pipe"), f.p("docs")); },
       "Copy failed: @/pipe: not a regular file or folder"},
      {"copy a link onto an existing entry", [](auto& f) { return fs_paste("copy", f.p("link-dir"), f.p("docs3")); },
       "Copy failed: " + os_error_text(EEXIST)},
      {"copy a link into its own folder", [](auto& f) { return fs_paste("copy", f.p("link-file"), f.p("")); },
       "Copy failed: the destination is the source itself"},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Taken from the sandbox root and not from `work`, so that changes in the home folder or in
    // `outside` are noticed too.
    auto before = snapshot(sandbox.root());
    Status s = c.op(*this);
    ASSERT_FALSE(s.ok());
    std::string expected = c.expected;
    // Only the first "@" is replaced: "@/pipe: not a regular file or folder" becomes the full path
    // of the pipe followed by the same text. Expected texts without the sign are compared as they
    // are.
    if (size_t at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, work.string());
    EXPECT_EQ(s.error(), expected);
    EXPECT_EQ(snapshot(sandbox.root()), before);
  }
}

// Runs `body` in a child process and returns what it wrote. GLib reads HOME and XDG_DATA_HOME
// once per process, so each trash case gets a process that has not asked yet.
std::string in_child(const std::function<std::string()>& body) {
  // The child shares the files on disk but not the memory, so `body` must return its findings as
  // text; variables it sets and test failures it records do not reach the parent. What it did to
  // the tree can be checked by the parent afterwards.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  // The child leaves through _exit, which runs no destructors. A normal return would carry on with
  // the test in two processes and tear down the sandbox the parent still uses.
  if (pid == 0) {
    ::close(fds[0]);
    std::string report = body();
    ssize_t ignored = ::write(fds[1], report.data(), report.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  // The parent has closed its own write end by now; otherwise the read would never see the end of
  // the data. Reading comes before waitpid because a child whose report fills the pipe would block
  // and never exit.
  std::string report = test::read_all(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child that crashed or exited with an error gives a fixed text, so a partial report is not
  // taken for a result.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? report : "child failed";
}

// Names of the trashed entries and the original paths their .trashinfo files record.
std::map<std::string, std::string> trash_contents(const fs::path& trash) {
  std::map<std::string, std::string> out;
  // A trash that was never created counts as empty, not as an error.
  if (!fs::exists(trash / "files")) return out;
  for (const auto& entry : fs::directory_iterator(trash / "files")) {
    std::string name = entry.path().filename().string();
    std::string info = test::read_text(trash / "info" / (name + ".trashinfo")).value_or("");
    size_t at = info.find("Path=");
    // The 5 is the length of "Path=". In "[Trash Info]\nPath=/w/a\n" the match is at 13 and the
    // next newline at 22, so 22 - 13 - 5 = 4 characters are taken: "/w/a".
    out[name] = at == std::string::npos ? "<no info>" : info.substr(at + 5, info.find('\n', at) - at - 5);
  }
  return out;
}

TEST_F(FileOps, DeleteMovesEntriesToTheTrashWithoutEnteringTheirLinks) {
  auto outside_before = snapshot(outside);
  fs::create_directories(sandbox.home() / "project");
  // The deletes run in the child, and the parent then looks at the tree and the trash they left on
  // disk.
  std::string report = in_child([&] {
    std::string r;
    // A folder inside home is fine; so is a path that ends in a separator.
    for (const std::string& path : {p("link-dir"), p("src"), p("a.txt"), p("pipe"),
                                    (sandbox.home() / "project").string() + "/"}) {
      Status s = fs_delete(path);
      r += (s.ok() ? std::string("ok") : s.error()) + "\n";
    }
    return r;
  });
  // One "ok" for each of the five paths. An error text in its place would show which delete
  // failed, because the order of the lines is the order of the list.
  EXPECT_EQ(report, "ok\nok\nok\nok\nok\n");
  // symlink_status asks about the name itself. Without it the check would follow a link, and a
  // link left behind with a missing target would pass as gone.
  for (const char* gone : {"link-dir", "src", "a.txt", "pipe"}) EXPECT_FALSE(fs::exists(fs::symlink_status(work / gone))) << gone;
  EXPECT_FALSE(fs::exists(sandbox.home() / "project"));
  fs::path trash = sandbox.data() / "Trash";
  // "project" was deleted through a path with a trailing separator but is recorded without one,
  // and its name in the trash is not empty.
  EXPECT_EQ(trash_contents(trash), (std::map<std::string, std::string>{{"a.txt", p("a.txt")},
                                                                        {"link-dir", p("link-dir")},
                                                                        {"pipe", p("pipe")},
                                                                        {"project", (sandbox.home() / "project").string()},
                                                                        {"src", p("src")}}));
  // The link went as a link; the tree went whole.
  EXPECT_TRUE(fs::is_symlink(trash / "files" / "link-dir"));
  // The content is read from inside the trash, so the folder was moved with its files and not
  // merely recreated there.
  EXPECT_EQ(test::read_text(trash / "files" / "src" / "main.c"), "main");
  EXPECT_EQ(snapshot(outside), outside_before);
}

TEST_F(FileOps, DeleteWithoutAUsableTrashFailsAndRemovesNothing) {
  // A trash folder that cannot be created: the data folder's path runs through a file.
  auto before = snapshot(work);
  // The variable is set inside the child, before the delete there asks for the trash, and the
  // parent's environment stays as it was. a.txt is a regular file, so no folder can be made below
  // it.
  std::string report = in_child([&] {
    ::setenv("XDG_DATA_HOME", p("a.txt").c_str(), 1);
    Status s = fs_delete(p("src"));
    return s.ok() ? std::string("ok") : s.error();
  });
  // Only the fixed beginning is compared; the reason that follows it is left open.
  EXPECT_TRUE(report.starts_with("Delete failed: the entry could not be moved to the trash: ")) << report;
  EXPECT_EQ(snapshot(work), before);
}

// The steps build on each other: a.txt becomes c.txt and then C.txt, so a failed step has to stop
// the test, hence the ASSERTs on the renames.
TEST_F(FileOps, RenameStaysInItsFolderAndRenamesLinksThemselves) {
  ASSERT_TRUE(fs_rename(p("a.txt"), "c.txt").ok());
  EXPECT_EQ(test::read_text(work / "c.txt"), "A");
  EXPECT_FALSE(fs::exists(work / "a.txt"));
  ASSERT_TRUE(fs_rename(p("link-dir"), "renamed-link").ok());
  EXPECT_TRUE(fs::is_symlink(work / "renamed-link"));
  EXPECT_TRUE(fs::exists(outside / "target" / "file.txt"));
  // The new name differs only in case and must not be refused as an existing one.
  ASSERT_TRUE(fs_rename(p("c.txt"), "C.txt").ok());
  EXPECT_TRUE(fs::exists(work / "C.txt"));
  // Renaming an entry to the name it already has succeeds, unlike a rename onto the name of
  // another entry, which the refusal cases expect to fail with EEXIST.
  ASSERT_TRUE(fs_rename(p("C.txt"), "C.txt").ok());
}

// The fault this guards against: a backslash was taken for a separator, so the folder `a\b` could not be made by a
// rename, and the interface acted on the folder `a/b` beside it. Every operation takes the name as it is.
TEST_F(FileOps, ABackslashIsACharacterOfTheName) {
  fs::create_directories(work / "a" / "b");
  // In the source "a\\b" is the three characters a, backslash, b: a sibling of the folder "a" and
  // not a path into it.
  fs::create_directories(work / "a\\b");
  test::write_text(work / "a" / "b" / "keep.txt", "kept");
  test::write_text(work / "a\\b" / "inner.txt", "inner");
  const std::string backslashed = p("a\\b");
  // Here the backslash is in the new name. It is accepted as one plain name, whereas "src/x.txt"
  // with a real separator is refused.
  ASSERT_TRUE(fs_rename(p("b.txt"), "c\\d.txt").ok());
  EXPECT_EQ(test::read_text(work / "c\\d.txt"), "B");
  ASSERT_TRUE(fs_paste("copy", p("c\\d.txt"), backslashed).ok());
  EXPECT_EQ(test::read_text(work / "a\\b" / "c\\d.txt"), "B");
  // From here one folder is followed through the operations: it is moved into docs, renamed to x\y
  // and then deleted, and each step has to find it under the name the step before gave it.
  ASSERT_TRUE(fs_paste("cut", backslashed, p("docs")).ok());
  EXPECT_EQ(test::read_text(work / "docs" / "a\\b" / "inner.txt"), "inner");
  ASSERT_TRUE(fs_rename(p("docs/a\\b"), "x\\y").ok());
  std::string report = in_child([&] {
    Status s = fs_delete(p("docs/x\\y"));
    return s.ok() ? std::string("ok") : s.error();
  });
  EXPECT_EQ(report, "ok");
  EXPECT_FALSE(fs::exists(work / "docs" / "x\\y"));
  // The file in a/b would be gone or moved if one of the steps had read the backslash as a
  // separator.
  EXPECT_EQ(test::read_text(work / "a" / "b" / "keep.txt"), "kept");
  // The trash records the original path as a URI path: the backslash escaped.
  EXPECT_EQ(trash_contents(sandbox.data() / "Trash"), (std::map<std::string, std::string>{{"x\\y", p("docs/x%5Cy")}}));
}

TEST_F(FileOps, CopyAndMove) {
  ::chmod((work / "src" / "main.c").c_str(), 0640);
  // The link to a folder makes way for a link to a file, the kind whose content a copy that
  // follows links would silently take.
  fs::remove(work / "src" / "inner-link");
  fs::create_symlink(outside / "target" / "file.txt", work / "src" / "to-file");
  ASSERT_TRUE(fs_paste("copy", p("src"), p("docs")).ok());
  EXPECT_EQ(test::read_text(work / "docs/src/main.c"), "main");
  EXPECT_TRUE(fs::is_directory(work / "docs/src/sub"));
  // A link is copied as a link.
  EXPECT_TRUE(fs::is_symlink(work / "docs/src/to-file"));
  // The target text must be the same; a link that merely exists could lead elsewhere.
  EXPECT_EQ(fs::read_symlink(work / "docs/src/to-file"), outside / "target" / "file.txt");
  struct stat st {};
  ASSERT_EQ(::stat((work / "docs/src/main.c").c_str(), &st), 0);
  // The mask drops the file type bits. 0640 differs from the 0644 a new file gets under the common
  // umask 022, so a copy that did not take over the mode would be noticed.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  ASSERT_TRUE(fs_paste("cut", p("b.txt"), p("docs")).ok());
  EXPECT_EQ(test::read_text(work / "docs/b.txt"), "B");
  EXPECT_FALSE(fs::exists(work / "b.txt"));
  // Moving into its own folder leaves it where it is.
  ASSERT_TRUE(fs_paste("cut", p("docs/b.txt"), p("docs")).ok());
  EXPECT_EQ(test::read_text(work / "docs/b.txt"), "B");
  // A link is moved as a link.
  ASSERT_TRUE(fs_paste("cut", p("link-dir"), p("docs2")).ok());
  EXPECT_TRUE(fs::is_symlink(work / "docs2/link-dir"));
}

// The source folder itself is acceptable and the fifo lies inside it, so the error appears while
// the copy is under way. The message names the entry that stopped it and not the folder that was
// asked for.
TEST_F(FileOps, ACopyStopsAtAFifoAndKeepsWhatItCopied) {
  ASSERT_EQ(::mkfifo((work / "src" / "zz-pipe").c_str(), 0600), 0);
  test::write_text(work / "src" / "sub" / "deep.txt", "deep");
  Status s = fs_paste("copy", p("src"), p("docs"));
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Copy dir failed: " + p("src/zz-pipe") + ": not a regular file or folder");
  // Nothing is rolled back: the destination folder stays. Which of the other entries were copied
  // is not checked, as the order of a directory's entries is not fixed.
  EXPECT_TRUE(fs::is_directory(work / "docs/src"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(work / "docs/src/zz-pipe")));
}

// Another user plants, in a folder of theirs, links to files of ours; we copy that folder
// (or one link alone) into a folder they can read. Each copy must hold a link with the
// same target text, never a file with our content.
TEST_F(FileOps, CopiesTakeLinksAsLinksAndNeverReadWhatTheyPointTo) {
  // The folder gets mode 0700 and the file 0644, so the folder alone keeps others out. A copy of
  // the content in a shared folder, with its mode kept, would be readable by them.
  const fs::path secret = sandbox.home() / "private" / "secret.txt";
  fs::create_directories(secret.parent_path());
  ::chmod(secret.parent_path().c_str(), 0700);
  test::write_text(secret, "the user's private text");
  ::chmod(secret.c_str(), 0644);
  const fs::path proj = outside / "proj";
  fs::create_directories(proj / "inner");
  test::write_text(proj / "readme.txt", "theirs");
  fs::create_symlink(secret, proj / "notes.txt");
  // A relative target must be copied as text: it is neither resolved nor rewritten for the folder
  // the copy ends up in.
  fs::create_symlink("../../home/private/secret.txt", proj / "inner" / "relative.txt");
  fs::create_directory_symlink(secret.parent_path(), proj / "private-dir");
  // The target does not exist, so a copy that tried to open it would fail, while copying the link
  // itself succeeds.
  fs::create_symlink(outside / "nowhere", proj / "dangling");
  const fs::path shared = outside / "shared";

  struct Case {
    const char* name;
    fs::path source;
    std::map<std::string, std::string> copied;  // below `shared`, as snapshot() shows it
  };
  // The first case meets the links while walking a folder, the others get a link as the source
  // itself. Both ways in have to treat links alike.
  const Case cases[] = {
      {"the folder holding the links",
       proj,
       {{"proj", "<dir>"},
        {"proj/readme.txt", "theirs"},
        {"proj/inner", "<dir>"},
        {"proj/notes.txt", "-> " + secret.string()},
        {"proj/inner/relative.txt", "-> ../../home/private/secret.txt"},
        {"proj/private-dir", "-> " + secret.parent_path().string()},
        {"proj/dangling", "-> " + (outside / "nowhere").string()}}},
      {"a link to a file alone", proj / "notes.txt", {{"notes.txt", "-> " + secret.string()}}},
      {"a relative link alone", proj / "inner" / "relative.txt",
       {{"relative.txt", "-> ../../home/private/secret.txt"}}},
      {"a link to a folder alone", proj / "private-dir", {{"private-dir", "-> " + secret.parent_path().string()}}},
      {"a dangling link alone", proj / "dangling", {{"dangling", "-> " + (outside / "nowhere").string()}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // `shared` starts empty for each case. Otherwise entries of the case before would show up in
    // the snapshot.
    fs::remove_all(shared);
    fs::create_directories(shared);
    Status s = fs_paste("copy", c.source.string(), shared.string());
    ASSERT_TRUE(s.ok()) << s.error();
    // snapshot() reads a link's target text without following it; a followed link would
    // have shown up as the secret's content or a folder's entries.
    EXPECT_EQ(snapshot(shared), c.copied);
  }
  EXPECT_EQ(test::read_text(secret), "the user's private text");
}

TEST_F(FileOps, AMoveToAnotherFileSystemFails) {
  struct stat shm {}, here {};
  // Different device numbers mean different file systems. On a single one the move would simply
  // succeed, and there would be nothing to test.
  if (::stat("/dev/shm", &shm) != 0 || ::stat(work.c_str(), &here) != 0 || shm.st_dev == here.st_dev)
    GTEST_SKIP() << "needs /dev/shm on another file system";
  test::TempDir elsewhere_parent;  // under TMPDIR; only for a unique name
  fs::path elsewhere = fs::path("/dev/shm") / elsewhere_parent.path().filename();
  fs::create_directories(elsewhere);
  Status s = fs_paste("cut", p("a.txt"), elsewhere.string());
  std::error_code ec;
  // The cleanup comes before the checks because a failing ASSERT returns from the test at once and
  // would leave the folder in /dev/shm. With the error code, a failed removal does not throw.
  fs::remove_all(elsewhere, ec);
  ASSERT_FALSE(s.ok());
  // A rename cannot cross file systems, and the move does not fall back to copying and deleting,
  // so the source must still be there with its content.
  EXPECT_EQ(s.error(), "Move failed: " + os_error_text(EXDEV));
  EXPECT_EQ(test::read_text(work / "a.txt"), "A");
}

// Mount points are refused as a whole and never entered by a delete. The mount is made in a
// child process with a mount namespace of its own, so nothing outside the test sees it.
TEST_F(FileOps, MountPointsAreNeitherRemovedNorEntered) {
  fs::path mnt = work / "mnt";
  fs::create_directories(mnt);
  // The fork is written out here instead of using in_child because the exit code carries a meaning
  // of its own: 77 says that the mount could not be made.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    // The order matters: first a mount namespace of its own, then all mounts in it made private so
    // that nothing spreads back, and only then the tmpfs. Each step needs privileges the process
    // may lack; the first failure ends the child with 77.
    if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tasven-test", mnt.c_str(), "tmpfs", 0, nullptr) != 0)
      ::_exit(77);
    test::write_text(mnt / "inside.txt", "on the mount");
    std::string report;
    // The elements of a braced list are evaluated from left to right, so all four operations have
    // run in this order before the first line is added. The last one deletes the folder that holds
    // the mount, not the mount itself.
    for (Status s : {fs_delete(mnt.string()), fs_rename(mnt.string(), "x"), fs_paste("cut", mnt.string(), p("docs")),
                     fs_delete(work.string())})
      report += (s.ok() ? std::string("ok") : s.error()) + "\n";
    // Checked after the operations and from inside the child, because the file on the mount is
    // visible only in the child's namespace.
    report += fs::exists(mnt / "inside.txt") ? "kept" : "lost";
    ssize_t ignored = ::write(fds[1], report.data(), report.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string report = test::read_all(fds[0]);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 77 leads to a skip. Another exit code or a death by signal is a real failure and is caught by
  // the next check.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private mount namespace here";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string mount_text = "Operation rejected: path is a mount point";
  // The first three lines are refusals of the mount point itself. `work` is no mount point but has
  // one below it, so its delete fails with EBUSY under the delete prefix, and "kept" shows that
  // the file on the mount survived.
  EXPECT_EQ(report, mount_text + "\n" + mount_text + "\n" + mount_text + "\n" + "Delete failed: " +
                        os_error_text(EBUSY) + "\nkept");
}

}  // namespace
}  // namespace tasven::workspace
