// read_native_session: only .jsonl and .json files that really lie in an agent tool's data
// folder, checked on the file that was opened.
#include "workspace/session_access.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/os_error.h"
#include "store_files.h"
#include "support/temp_env.h"

namespace tasven::workspace {
namespace {

namespace fs = std::filesystem;
using platform::os_error_text;

// Lays out agent tools' data folders in a sandboxed home, with credentials, links and odd files
// among them, and checks which paths read_native_session answers and which error text it gives for
// the rest. SetUp() builds the same tree before each fixture test, and the table test takes most
// of its paths from it. The remaining tests change one condition each: a home behind a link, a
// file longer than kSessionAnswerBound, or an empty HOME. The last test checks the list of allowed
// roots itself, without the fixture.
constexpr const char* kExtension = "Only .jsonl and .json files are allowed";
// One text for credentials, foreign folders and links that lead out, so the answer does not tell
// which of these it was.
constexpr const char* kOutside = "Access denied: path is outside allowed agent data directories";

class ReadNativeSession : public ::testing::Test {
 protected:
  // Comes first because home and outside are computed from it, and because no_data_home must unset
  // the XDG_DATA_HOME the sandbox sets.
  test::TempSandbox sandbox;
  test::ScopedEnv no_data_home{"XDG_DATA_HOME", std::nullopt};  // OpenCode's files in ~/.local/share
  fs::path home = sandbox.home();
  // Lies beside home in the sandbox's root, which is why three steps up from .claude/projects
  // reach it in the dot-dot case.
  fs::path outside = sandbox.root() / "outside";

  // Files that must be refused really exist here, so a refusal in the table cannot be mistaken for
  // a missing file.
  void SetUp() override {
    test::put_file(home / ".claude/projects/p/s.jsonl", "{\"a\":1}\n", 1);
    test::put_file(home / ".claude/settings.json", "{}", 1);
    test::put_file(home / ".claude/.credentials.json", R"({"token":"secret"})", 1);
    test::put_file(home / ".local/share/opencode/auth.json", R"({"token":"secret"})", 1);
    test::put_file(home / ".local/share/opencode/storage/session/p/ses_1.json", R"({"id":"ses_1"})", 1);
    test::put_file(home / ".hermes/sessions/session_1.json", "{}", 1);
    test::put_file(home / ".hermes/.env.json", "{}", 1);
    test::put_file(home / ".claude/projects/notes.txt", "notes", 1);
    test::put_file(home / ".codex/config.json", "{}", 1);
    test::put_file(home / ".codex/sessions/2025/r.jsonl", "codex\n", 1);
    test::put_file(home / ".claude2/x.jsonl", "{}", 1);
    test::put_file(outside / "secret.jsonl", "secret", 1);
    test::put_file(outside / "gemini-logs/g.jsonl", "gemini elsewhere", 1);
    // 0xE9 opens a three-byte sequence in UTF-8 and nothing follows it, so the content is invalid.
    test::put_file(home / ".claude/projects/latin1.jsonl", "caf\xe9", 1);
    fs::create_directories(home / ".claude/projects/folder.jsonl");
    ::mkfifo((home / ".claude/projects/fifo.jsonl").c_str(), 0600);
    // The links cover each direction: out of a store, from one store into another, to a file with
    // another extension, to credentials above the session folder, and from outside into a store.
    fs::create_symlink(outside / "secret.jsonl", home / ".claude/projects/leak.jsonl");
    fs::create_symlink(home / ".codex/sessions/2025/r.jsonl", home / ".claude/projects/to-codex.jsonl");
    fs::create_symlink(home / ".claude/projects/notes.txt", home / ".claude/projects/notes.jsonl");
    fs::create_symlink(home / ".claude/.credentials.json", home / ".claude/projects/creds.json");
    fs::create_symlink(home / ".claude/projects/p/s.jsonl", outside / "into-store.jsonl");
    fs::create_directories(home / ".tasven-cli");
    // Makes a folder outside home an allowed root, which is why gemini-logs/g.jsonl is answered
    // while secret.jsonl next to it is refused.
    test::write_text(home / ".tasven-cli/tools.json",
                     R"({"gemini":{"history_path":")" + (outside / "gemini-logs").string() + R"("}})");
  }
};

TEST_F(ReadNativeSession, AnswersOrRefuses) {
  struct Case {
    const char* name;
    std::string path;
    // Holds either the file's content or the exact error text, so one table serves both outcomes.
    Expected<std::string> expected;
  };
  // Built from the system's own error text, so the test does not depend on its wording.
  const std::string enoent = "Invalid path: " + os_error_text(ENOENT);
  // The extension is checked on the given path first: S.JSONL and missing.txt do not exist, yet
  // get the extension text, not ENOENT. It is checked again on what a link leads to, as
  // notes.jsonl shows. The location counts after links are resolved, so a link from outside into a
  // store is answered. Opening a fifo for reading normally waits for a writer, so a blocking open
  // would hang this test. In the NUL case the length 8 keeps the NUL and the extension after it.
  const Case cases[] = {
      {"session file", (home / ".claude/projects/p/s.jsonl").string(), std::string("{\"a\":1}\n")},
      // The tools keep their credentials in JSON beside the session folders.
      {"claude credentials", (home / ".claude/.credentials.json").string(), fail(kOutside)},
      {"claude settings", (home / ".claude/settings.json").string(), fail(kOutside)},
      {"link in the store to the credentials", (home / ".claude/projects/creds.json").string(), fail(kOutside)},
      {"opencode credentials", (home / ".local/share/opencode/auth.json").string(), fail(kOutside)},
      {"opencode session file", (home / ".local/share/opencode/storage/session/p/ses_1.json").string(),
       std::string(R"({"id":"ses_1"})")},
      {"hermes folder outside sessions", (home / ".hermes/.env.json").string(), fail(kOutside)},
      {"hermes session file", (home / ".hermes/sessions/session_1.json").string(), std::string("{}")},
      {"codex folder outside sessions", (home / ".codex/config.json").string(), fail(kOutside)},
      {"configured history folder elsewhere", (outside / "gemini-logs/g.jsonl").string(),
       std::string("gemini elsewhere")},
      {"txt extension", (home / ".claude/projects/notes.txt").string(), fail(kExtension)},
      {"capital extension", (home / ".claude/projects/S.JSONL").string(), fail(kExtension)},
      {"missing txt gets the extension text first", (home / ".claude/projects/missing.txt").string(),
       fail(kExtension)},
      {"missing jsonl", (home / ".claude/projects/missing.jsonl").string(), fail(enoent)},
      {"sibling folder with a longer name", (home / ".claude2/x.jsonl").string(), fail(kOutside)},
      {"dot-dot out of the store", (home / ".claude/projects/../../../outside/secret.jsonl").string(),
       fail(kOutside)},
      {"link from the store to outside", (home / ".claude/projects/leak.jsonl").string(), fail(kOutside)},
      {"link from one store to another", (home / ".claude/projects/to-codex.jsonl").string(),
       std::string("codex\n")},
      {"link from outside into the store", (outside / "into-store.jsonl").string(), std::string("{\"a\":1}\n")},
      {"link named jsonl to a txt file", (home / ".claude/projects/notes.jsonl").string(), fail(kExtension)},
      {"folder named jsonl", (home / ".claude/projects/folder.jsonl").string(), fail(os_error_text(EISDIR))},
      {"fifo named jsonl does not block", (home / ".claude/projects/fifo.jsonl").string(),
       fail("Invalid path: not a regular file")},
      {"not utf-8", (home / ".claude/projects/latin1.jsonl").string(), fail("stream did not contain valid UTF-8")},
      {"nul byte", (home / ".claude/projects/s.jsonl").string() + std::string("\0x.jsonl", 8),
       fail("Invalid path: the path contains a NUL byte")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = read_native_session(c.path);
    // Must hold before the values are compared, because reading the content of an error, or the
    // error of an answer, has no meaning.
    ASSERT_EQ(got.ok(), c.expected.ok()) << (got.ok() ? *got : got.error());
    if (got.ok())
      EXPECT_EQ(*got, *c.expected);
    else
      EXPECT_EQ(got.error(), c.expected.error());
  }
}

// HOME names the link here, while one path goes through the link and the other through the real
// folder. Both are answered only if the roots and the file are compared after links are resolved;
// as plain text, home-link and home would not match.
TEST_F(ReadNativeSession, AHomeReachedThroughALinkStillContainsItsStores) {
  fs::path linked_home = sandbox.root() / "home-link";
  fs::create_directory_symlink(home, linked_home);
  test::ScopedEnv via_link("HOME", linked_home.string());
  EXPECT_EQ(*read_native_session((linked_home / ".claude/projects/p/s.jsonl").string()), "{\"a\":1}\n");
  EXPECT_EQ(*read_native_session((home / ".codex/sessions/2025/r.jsonl").string()), "codex\n");
}

// A file over the bound gives its end, from the first whole line in it. The file is sparse:
// the hole reads as NUL bytes, a valid start of that first, dropped line.
TEST_F(ReadNativeSession, ALongerFileGivesItsEndFromAWholeLine) {
  const fs::path file = home / ".claude/projects/p/long.jsonl";
  const std::string tail = "{\"n\":1}\n{\"n\":2}\n";
  {
    // The inner block closes the stream, so the whole file is on disk before it is read.
    std::ofstream out(file, std::ios::binary);
    out << "{\"n\":0}\n";
    // The newline lands at offset bound + 100 and the 16 bytes of tail follow, for a size of bound
    // + 117. The last bound bytes thus start at offset 117, inside the hole and past the first
    // record, and the line they start in is dropped up to that newline.
    out.seekp(static_cast<std::streamoff>(kSessionAnswerBound + 100));
    out << "\n" << tail;
  }
  auto got = read_native_session(file.string());
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, tail);
  auto opened = open_native_session(file.string());
  ASSERT_TRUE(opened.ok());
  // The opened file reports its full size, not the length of the shortened answer.
  EXPECT_EQ(opened->size, kSessionAnswerBound + 101 + tail.size());
}

TEST_F(ReadNativeSession, WithoutAHomeFolderNothingIsRead) {
  test::ScopedEnv no_home("HOME", "");
  // The password database still names a home folder for this user; only a user without
  // one gets the message, so this checks that the roots then come from that folder.
  auto got = read_native_session((home / ".claude/projects/p/s.jsonl").string());
  ASSERT_FALSE(got.ok());
  // The file exists and is a valid session, so this text shows that the sandbox's stores are no
  // longer among the roots.
  EXPECT_EQ(got.error(), kOutside);
}

// Configured folders are added behind the defaults and do not replace them, so claude has two
// roots. They follow the tools' order, not that of tools.json, which names openclaw first. "~"
// becomes the home folder, and codex's empty path adds nothing. The test creates none of these
// folders, so a root is listed without having to exist.
TEST(AllowedHistoryRoots, DefaultsThenConfiguredFolders) {
  test::TempSandbox sandbox;
  fs::path h = sandbox.home();
  fs::create_directories(h / ".tasven-cli");
  test::write_text(h / ".tasven-cli/tools.json",
                   R"({"openclaw":{"history_path":"/srv/oc"},"claude":{"history_path":"~/c"},"codex":{"history_path":""}})");
  EXPECT_EQ(allowed_history_roots(h),
            (std::vector<std::string>{(h / ".claude/projects").string(), (h / ".hermes/sessions").string(),
                                      (h / ".codex/sessions").string(), (h / ".gemini/tmp").string(),
                                      // OpenCode's data folder follows $XDG_DATA_HOME, set by the sandbox.
                                      (sandbox.data() / "opencode/storage/session").string(),
                                      (h / ".openclaw/agents").string(),
                                      (h / "c").string(), "/srv/oc"}));
}

}  // namespace
}  // namespace tasven::workspace
