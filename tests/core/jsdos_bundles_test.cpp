// DOS game bundles: which play folder is listed, which names count as bundles, reading one
// and saving a downloaded one.
#include "core/jsdos_bundles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/page_json.h"
#include "platform/os_error.h"
#include "platform/paths.h"
#include "support/dispatch_harness.h"
#include "support/temp_env.h"

namespace tasven::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using base::Answer;

// The range constructor copies by length, so the 300,000-byte test content, which holds many zero
// bytes, arrives complete.
std::vector<uint8_t> bytes_of(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The sort compares bytes, so expected lists have to put a dot before capitals and capitals before
// small letters: "..jsdos", "GAME.JSDOS", "b.JsDos".
std::vector<std::string> names(std::vector<JsdosBundle> bundles) {
  std::vector<std::string> out;
  for (const auto& b : bundles) out.push_back(b.name);
  std::sort(out.begin(), out.end());  // listing order is the file system's
  return out;
}

class Bundles : public ::testing::Test {
 protected:
  test::TempSandbox sandbox;
  fs::path home_play = sandbox.home() / ".tasven-cli" / "play";
  fs::path exe_play = sandbox.root() / "exe" / "play";
  fs::path cwd_play = sandbox.root() / "cwd" / "play";
  // The order is the search priority, home first. Tests that pass this list do not depend on the
  // real program folder or working directory.
  std::vector<fs::path> folders = {home_play, exe_play, cwd_play};

  // Creates the folder on demand, so a play folder exists only once something was put there; the
  // refusal test relies on this when it checks that the home folder was never made.
  void put(const fs::path& dir, const std::string& name, const std::string& content = "bundle") {
    fs::create_directories(dir);
    test::write_text(dir / name, content);
  }
};

TEST_F(Bundles, PlayFoldersComeInSearchOrder) {
  // An unknown home or program folder drops its entry and leaves the rest in order. The last two
  // are relative, so they depend on the working directory of the process.
  EXPECT_EQ(play_folders(fs::path("/h"), fs::path("/opt/app")),
            (std::vector<fs::path>{"/h/.tasven-cli/play", "/opt/app/play", "play", "src-ui/public/play"}));
  EXPECT_EQ(play_folders(std::nullopt, std::nullopt), (std::vector<fs::path>{"play", "src-ui/public/play"}));
  // Without arguments the home folder comes from the environment, which the sandbox has
  // redirected.
  EXPECT_EQ(play_folders().front(), home_play);
}

TEST_F(Bundles, OnlyTheFirstFolderHoldingABundleIsListed) {
  put(exe_play, "doom.jsdos");
  put(exe_play, "keen.jsdos");
  put(cwd_play, "later.jsdos");
  put(home_play, "readme.txt");  // a folder without bundles does not stop the search
  EXPECT_EQ(names(list_jsdos_bundles(folders)), (std::vector<std::string>{"doom.jsdos", "keen.jsdos"}));

  // The same list now gives another result, because a home bundle outranks the two in the program
  // folder. The content is five characters long, which is the size expected below.
  put(home_play, "mine.jsdos", "12345");
  auto listed = list_jsdos_bundles(folders);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "mine.jsdos");
  EXPECT_EQ(listed[0].path, (home_play / "mine.jsdos").string());
  EXPECT_EQ(listed[0].size, 5u);
  // Compares the serialised text and not the parsed value, so the order of the keys is fixed as
  // well.
  EXPECT_EQ(to_json_value(listed[0]).dump(),
            R"({"name":"mine.jsdos","path":")" + (home_play / "mine.jsdos").string() + R"(","size":5})");
  // A folder that does not exist counts as empty and raises no error.
  EXPECT_TRUE(list_jsdos_bundles({sandbox.root() / "none"}).empty());
}

TEST_F(Bundles, OnlyFilesWithTheJsdosExtensionCount) {
  // These results agree with how std::filesystem splits names: a lone leading dot starts no
  // extension, so ".jsdos" has none, while "..jsdos" has the stem "." and the extension ".jsdos".
  // In "f.jsdos." the extension is only the last dot.
  for (const char* name : {"GAME.JSDOS", "b.JsDos", "..jsdos", "c.tar.jsdos"}) put(home_play, name);
  for (const char* name : {".jsdos", "d.jsdos.bak", "e.jsdos~", "jsdos", "f.jsdos.", "g.zip"}) put(home_play, name);
  fs::create_directories(home_play / "folder.jsdos");  // not a file: nothing to play
  // A link is listed under its own name when its target is a file; the one below has no target and
  // is left out.
  fs::create_symlink(home_play / "GAME.JSDOS", home_play / "link.jsdos");
  fs::create_symlink(home_play / "missing", home_play / "dangling.jsdos");
  EXPECT_EQ(names(list_jsdos_bundles(folders)),
            (std::vector<std::string>{"..jsdos", "GAME.JSDOS", "b.JsDos", "c.tar.jsdos", "link.jsdos"}));
}

TEST_F(Bundles, ReadsAnyBundleFileWhole) {
  std::string content(300'000, '\0');
  // 7 is odd, so i * 7 taken modulo 256 runs through all 256 byte values before repeating. Zero
  // bytes and line ends are among them, so a read that stops early or translates text would show.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  put(sandbox.root() / "anywhere", "x.JSDOS", content);
  auto bytes = read_jsdos_bundle((sandbox.root() / "anywhere" / "x.JSDOS").string());
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, bytes_of(content));

  put(sandbox.root(), "notes.txt");
  const std::string missing = (sandbox.root() / "missing.jsdos").string();
  // The explicit length 7 keeps the NUL and the six characters after it. As a string the path ends
  // in .jsdos, but a C call would stop at the NUL and open notes.txt; the expected answer is that
  // no such bundle exists.
  const std::string with_nul = (sandbox.root() / "notes.txt").string() + std::string("\0.jsdos", 7);
  fs::create_directories(sandbox.root() / "dir.jsdos");
  // The empty path is answered with "not found" and not with "Not a .jsdos file", so existence is
  // settled before the extension. A folder gets past both checks and fails at the read.
  const struct {
    std::string path;
    std::string error;
  } failures[] = {
      {missing, "Bundle not found: " + missing},
      {"", "Bundle not found: "},
      {with_nul, "Bundle not found: " + with_nul},
      {(sandbox.root() / "notes.txt").string(), "Not a .jsdos file"},
      {(sandbox.root() / "dir.jsdos").string(), "Failed to read: " + platform::os_error_text(EISDIR)},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.path);
    auto r = read_jsdos_bundle(f.path);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), f.error);
  }
}

// Bundles were read with a plain open and read to the end: a FIFO named *.jsdos blocked
// every command until a writer came, a link to /dev/zero grew memory without bound, and a
// *.jsdos link handed out whatever file it pointed at.
TEST_F(Bundles, ReadsOnlyRegularBundleFilesOfBoundedSize) {
  const fs::path dir = sandbox.root() / "anywhere";
  put(dir, "game.jsdos", "the game");
  put(dir, "id_ed25519", "PRIVATE KEY");
  // Opening a FIFO for reading normally waits for a writer, and none ever comes here, so a
  // blocking open would hang this test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "fifo.jsdos").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir / "zero.jsdos");
  // The link's own name ends in .jsdos but its target's does not. The refusal expected below shows
  // that the extension of the resolved file counts, while linked.jsdos passes because both names
  // fit.
  fs::create_symlink(dir / "id_ed25519", dir / "key.jsdos");
  fs::create_symlink("game.jsdos", dir / "linked.jsdos");
  {
    // Sparse: the size is there, the disk blocks are not.
    std::ofstream huge(dir / "huge.jsdos", std::ios::binary);
  }
  // One byte past the cap, the smallest size that has to be refused.
  fs::resize_file(dir / "huge.jsdos", kMaxBundleBytes + 1);
  const std::string not_regular = "Failed to read: not a regular file";
  const struct {
    const char* name;
    std::string file;
    Expected<std::vector<uint8_t>> expected;
  } cases[] = {
      {"fifo", "fifo.jsdos", fail(not_regular)},
      {"link to /dev/zero", "zero.jsdos", fail(not_regular)},
      {"link to a file that is no bundle", "key.jsdos", fail("Not a .jsdos file")},
      {"link to a bundle", "linked.jsdos", bytes_of("the game")},
      {"larger than the cap", "huge.jsdos",
       fail("Failed to read: the bundle is larger than " + std::to_string(kMaxBundleBytes) + " bytes")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_jsdos_bundle((dir / c.file).string());
    // Both sides must agree on success before either is opened up, since a value can be read only
    // from a success and an error only from a failure. On a mismatch the message shows which of
    // the two happened.
    ASSERT_EQ(r.ok(), c.expected.ok()) << (r.ok() ? "read" : r.error());
    if (r.ok())
      EXPECT_EQ(*r, *c.expected);
    else
      EXPECT_EQ(r.error(), c.expected.error());
  }
}

TEST_F(Bundles, SavesIntoTheHomePlayFolderReplacingByName) {
  // No test step has created the play folder, so the save has to make .tasven-cli/play below the
  // given home by itself.
  ASSERT_TRUE(save_jsdos_bundle("game.jsdos", bytes_of("first"), sandbox.home()));
  ASSERT_TRUE(save_jsdos_bundle("game.jsdos", bytes_of("second"), sandbox.home()));
  // Two dots are refused only as the whole name or together with a separator; within a plain name
  // they are ordinary characters.
  ASSERT_TRUE(save_jsdos_bundle("a..b.jsdos", bytes_of("dots inside a name"), sandbox.home()));
  ASSERT_TRUE(save_jsdos_bundle("empty.jsdos", {}, sandbox.home()));
  EXPECT_EQ(test::read_text(home_play / "game.jsdos"), "second");
  EXPECT_EQ(test::read_text(home_play / "empty.jsdos"), "");
  EXPECT_EQ(names(list_jsdos_bundles(folders)),
            (std::vector<std::string>{"a..b.jsdos", "empty.jsdos", "game.jsdos"}));  // no temporary files
}

TEST_F(Bundles, RefusesNamesThatAreNotPlainBundleNames) {
  // Both kinds of slash and the colon are refused on this platform too. The last entry needs its
  // length of 16 to keep what follows the NUL: seven characters, the NUL and eight more.
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b.jsdos", "../x.jsdos", "a\\b.jsdos", "c:x.jsdos", "/abs.jsdos",
                           std::string("x.jsdos\0/../../y", 16)}) {
    SCOPED_TRACE(name);
    Status s = save_jsdos_bundle(name, bytes_of("x"), sandbox.home());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Invalid bundle name: " + name);
  }
  // Plain names that are still no bundle names.
  const std::pair<std::string, std::string> others[] = {
      {".bashrc", "Invalid bundle name: .bashrc (a bundle name ends in .jsdos)"},
      {"game", "Invalid bundle name: game (a bundle name ends in .jsdos)"},
      {".jsdos", "Invalid bundle name: .jsdos (a bundle name ends in .jsdos)"},
      {"game.jsdos.sh", "Invalid bundle name: game.jsdos.sh (a bundle name ends in .jsdos)"},
      {"a\nb.jsdos", "Invalid bundle name: the name holds a control character"},
      {"a\rb.jsdos", "Invalid bundle name: the name holds a control character"},
      {"\x1b[2Jx.jsdos", "Invalid bundle name: the name holds a control character"},
      {"del\x7f.jsdos", "Invalid bundle name: the name holds a control character"},
  };
  // Two kinds of message are expected. A wrong extension repeats the name, while a control
  // character is reported without it, so a name such as "\x1b[2Jx.jsdos" does not bring its
  // terminal escape sequence into the error text.
  for (const auto& [name, error] : others) {
    SCOPED_TRACE(name);
    Status s = save_jsdos_bundle(name, bytes_of("x"), sandbox.home());
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), error);
  }
  // None of the refused names above got as far as creating the folder, so the name is checked
  // before any disk work.
  EXPECT_FALSE(fs::exists(home_play));
  // The extension is matched as the listing matches it: letter case aside.
  ASSERT_TRUE(save_jsdos_bundle("ALPHA.JSDOS", bytes_of("x"), sandbox.home()));
  // The bytes C3 A9 are UTF-8 for é. Bytes above 0x7F are not control characters, and a space is
  // allowed as well.
  ASSERT_TRUE(save_jsdos_bundle("caf\xC3\xA9 game.jsdos", bytes_of("x"), sandbox.home()));
  EXPECT_EQ(names(list_jsdos_bundles(folders)).size(), 2u);
  // Clears the path so that a plain file can take the place of the program folder below.
  fs::remove_all(sandbox.home() / ".tasven-cli");
  EXPECT_EQ(save_jsdos_bundle("x.jsdos", {}, std::nullopt).error(), "Could not find home directory");
  // With a file in the middle of the path the folders cannot be created, and the system's ENOTDIR
  // text is passed on without a prefix.
  test::write_text(sandbox.home() / ".tasven-cli", "a file where the program folder belongs");
  Status blocked = save_jsdos_bundle("x.jsdos", {}, sandbox.home());
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), platform::os_error_text(ENOTDIR));
}

// A bundle of a megabyte crosses the bridge as one binary value each way, and the
// page sees an ordinary array of numbers.
TEST(BundleCommands, ABundleTravelsThroughTheDispatcherAsBytes) {
  test::DispatchHarness h;
  std::vector<uint8_t> bundle(1 << 20);
  // i * 31 alone repeats every 256 bytes. Adding i >> 9 shifts the pattern by one after each 512
  // bytes, so neighbouring blocks that were swapped or repeated would be noticed.
  for (size_t i = 0; i < bundle.size(); ++i) bundle[i] = static_cast<uint8_t>(i * 31 + (i >> 9));
  // Builds the message as text and parses it again, so the bytes take the same way in as a message
  // from the page, with the array of numbers turned into one binary value.
  json message = parse_page_json(R"({"cmd":"save_jsdos_bundle","args":{"name":"big.jsdos","data":)" +
                                 page_json_text(nlohmann::ordered_json::binary(bundle)) + "}}");
  ASSERT_TRUE(message["args"]["data"].is_binary());
  EXPECT_EQ(h.call("save_jsdos_bundle", message["args"]), Answer::ok());

  Answer listed = h.call("list_jsdos_bundles");
  ASSERT_FALSE(listed.is_error) << listed.error;
  ASSERT_EQ(listed.value.size(), 1u);
  EXPECT_EQ(listed.value[0]["size"], bundle.size());

  // The path comes from the listing, so the value handed out by one command is shown to be
  // accepted by the other.
  Answer read = h.call("read_jsdos_bundle", json{{"path", listed.value[0]["path"]}});
  ASSERT_FALSE(read.is_error) << read.error;
  ASSERT_TRUE(read.value.is_binary());
  json seen = parse_page_json(page_json_text(read.value));
  ASSERT_TRUE(seen.is_binary());
  // The cast reaches the plain vector inside the JSON library's binary container, so only the
  // bytes are compared and not the container's subtype.
  EXPECT_TRUE(static_cast<const std::vector<uint8_t>&>(seen.get_binary()) == bundle);
  EXPECT_EQ(h.call("read_jsdos_bundle", json{{"path", "/nope.jsdos"}}), Answer::fail("Bundle not found: /nope.jsdos"));
}

}  // namespace
}  // namespace tasven::core
