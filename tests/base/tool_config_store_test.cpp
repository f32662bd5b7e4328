// The per-tool launch settings in ~/.tasven-cli/tools.json.
#include "base/tool_config_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <set>

#include "platform/os_error.h"
#include "platform/paths.h"
#include "support/temp_env.h"
#include "platform/atomic_file.h"

namespace tasven::base {
namespace {

namespace fs = std::filesystem;
using platform::os_error_text;
using test::read_text;
using test::write_text;

// The other three fields keep their empty defaults, which is also what loading an entry with
// nothing but "command" gives.
ToolConfigEntry command_only(std::string command) {
  ToolConfigEntry e;
  e.command = std::move(command);
  return e;
}

// No field is empty, so a field that is dropped or swapped on the way through the file shows up in
// a comparison. The "~" in the last one must come back unexpanded, because the store keeps the
// text as given.
ToolConfigEntry full_entry() {
  return ToolConfigEntry{"/opt/claude/bin/claude", {"--verbose", "--model", "opus"}, "/srv/work", "~/.claude/projects"};
}

// Used in failure messages. The replace handler matters because a strict dump throws on invalid
// UTF-8, which would hide the mismatch being reported.
std::string describe(const ToolConfigMap& map) { return tool_configs_to_json(map).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); }

// Lists one level, names without their folder. Tests compare the whole set to prove that a save
// left no temporary file behind; being a set, it does not depend on the order in which the folder
// is read.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

// Gives each test its own home folder and the two paths derived from it. Neither the program
// folder nor the file exists at the start, so a test that needs them creates them, usually through
// write_file.
class ToolConfigStore : public ::testing::Test {
 protected:
  // Must stay the first member: dir is initialised from sandbox.home() and file from dir, and
  // members are initialised in declaration order.
  test::TempSandbox sandbox;
  fs::path dir = sandbox.home() / ".tasven-cli";
  fs::path file = dir / "tools.json";

  void write_file(const std::string& text) {
    fs::create_directories(dir);
    write_text(file, text);
  }
};

// Ties the fixture to the store: the other tests write to `file` directly and read through calls
// that take no path, which works only while both mean the same place.
TEST_F(ToolConfigStore, LivesInTheProgramFolderOfHome) {
  EXPECT_EQ(tool_config_path(), file);
}

struct LoadCase {
  const char* name;
  // An empty string is different from none: it creates a file of zero bytes.
  std::optional<std::string> text;  // none: no file at all
  ToolConfigMap expected;
};

// Loading is all or nothing. One bad field in "claude" also discards a valid "codex" beside it,
// and the result looks the same as when there is no file. Several rejected cases carry a valid
// entry for that reason: an implementation that skipped just the bad entry would return codex and
// fail.
TEST_F(ToolConfigStore, ReadsTheFileOrFallsBackToTheEmptyMap) {
  // Accepted by itself, so when a case adds a prefix, a suffix or an outer array and gets the
  // empty map, the added part is the cause. The truncated case drops its last byte, the outer
  // closing brace.
  const std::string valid = R"({"codex":{"command":"codex"}})";
  const ToolConfigMap codex{{"codex", command_only("codex")}};
  // The blank line in the table splits it: the cases above it describe files that load as written
  // or hold nothing, those below it texts that must be refused as a whole.
  const LoadCase cases[] = {
      {"no file", std::nullopt, {}},
      {"empty file", "", {}},
      {"empty object", "{}", {}},
      {"every field", R"({"claude":{"command":"/opt/claude/bin/claude","extra_args":["--verbose","--model","opus"],)"
                      R"("default_cwd":"/srv/work","history_path":"~/.claude/projects"}})",
       {{"claude", full_entry()}}},
      {"only command; the rest empty", valid, codex},
      {"no fields at all", R"({"qwen":{}})", {{"qwen", {}}}},
      {"one empty argument is kept", R"({"t":{"extra_args":[""]}})", {{"t", {"", {""}, "", ""}}}},
      {"arbitrary tool keys", R"({"":{"command":"a"},"my tool/ä":{"command":"b"}})",
       {{"", command_only("a")}, {"my tool/ä", command_only("b")}}},
      {"escapes and raw UTF-8", R"({"t":{"command":"caf\u00e9 \ud83d\ude00 \"q\"\\ ü"}})",
       {{"t", command_only("café 😀 \"q\"\\ ü")}}},
      {"a tool key given twice keeps the later entry",
       R"({"codex":{"command":"old","default_cwd":"/x"},"gemini":{},"codex":{"command":"codex"}})",
       {{"codex", command_only("codex")}, {"gemini", {}}}},
      {"unknown members are ignored whatever they hold",
       R"({"codex":{"x":null,"y":[1,[2,{"command":5}]],"z":{"extra_args":7,"q":{}},"command":"codex","w":true}})",
       codex},
      {"an unknown member given twice is still ignored", R"({"codex":{"note":1,"command":"codex","note":2}})", codex},
      {"space, tab, LF and CR around the object", " \t\r\n" + valid + "\n\r\t ", codex},

      {"a field of null", R"({"codex":{"command":"codex"},"claude":{"command":null}})", {}},
      {"a field given twice", R"({"codex":{"command":"codex"},"claude":{"command":"a","command":"a"}})", {}},
      {"extra_args given twice", R"({"codex":{"extra_args":[],"command":"codex","extra_args":[]}})", {}},
      {"a byte-order mark", "\xEF\xBB\xBF" + valid, {}},
      {"a byte-order mark after white space", " \xEF\xBB\xBF" + valid, {}},
      {"text after the object", valid + " x", {}},
      {"a second object", valid + "{}", {}},
      {"a NUL after the object", valid + std::string(1, '\0') + "x", {}},
      {"form feed is not white space", "\f" + valid, {}},
      {"no-break space is not white space", valid + "\xC2\xA0", {}},
      {"a comment", "/* tools */" + valid, {}},
      {"truncated", valid.substr(0, valid.size() - 1), {}},
      {"outer array", "[" + valid + "]", {}},
      {"outer null", "null", {}},
      {"outer string", R"("codex")", {}},
      {"entry is a string", R"({"codex":{"command":"codex"},"claude":"claude"})", {}},
      {"entry is null", R"({"codex":{"command":"codex"},"claude":null})", {}},
      {"entry is an array", R"({"codex":{"command":"codex"},"claude":[]})", {}},
      {"command is a number", R"({"codex":{"command":5}})", {}},
      {"command is an object", R"({"codex":{"command":{}}})", {}},
      {"command is an array", R"({"codex":{"command":["codex"]}})", {}},
      {"extra_args is a string", R"({"codex":{"extra_args":"--x"}})", {}},
      {"extra_args is null", R"({"codex":{"extra_args":null}})", {}},
      {"extra_args holds a number", R"({"codex":{"extra_args":["a",1]}})", {}},
      {"extra_args holds null", R"({"codex":{"extra_args":[null]}})", {}},
      {"extra_args holds an array", R"({"codex":{"extra_args":[["a"]]}})", {}},
      {"extra_args holds an object", R"({"codex":{"extra_args":[{}]}})", {}},
      {"default_cwd is a boolean", R"({"codex":{"default_cwd":false}})", {}},
      {"history_path is an array", R"({"codex":{"history_path":[]}})", {}},
      {"invalid UTF-8 in a field", "{\"codex\":{\"command\":\"co\xFF\"}}", {}},
      {"overlong UTF-8 in a key", "{\"c\xC0\xAF\":{}}", {}},
      {"an encoded surrogate in an ignored member", "{\"codex\":{\"x\":\"\xED\xA0\x80\",\"command\":\"codex\"}}", {}},
      {"a lone escaped surrogate", R"({"codex":{"command":"\ud800"}})", {}},
      {"a raw control character in a string", "{\"codex\":{\"command\":\"a\tb\"}}", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case wrote, so that a case without a text really runs without a
    // file. Removing a file that is not there is no error.
    fs::remove(file);
    if (c.text) write_file(*c.text);
    ToolConfigMap got = load_tool_configs();
    EXPECT_TRUE(got == c.expected) << "got " << describe(got) << "\nwant " << describe(c.expected);
  }
}

// Creating "inner" makes tools.json itself a folder. Loading must answer with the empty map here,
// not with an exception.
TEST_F(ToolConfigStore, AFolderInPlaceOfTheFileReadsAsEmpty) {
  fs::create_directories(file / "inner");
  EXPECT_TRUE(load_tool_configs().empty());
  EXPECT_EQ(get_tool_entry("codex"), ToolConfigEntry{});
}

TEST_F(ToolConfigStore, WithoutAFileEveryToolGetsTheEmptyEntry) {
  EXPECT_EQ(tool_configs_to_json(load_tool_configs()), nlohmann::ordered_json::object());
  for (const char* tool : {"claude", "codex", ""}) EXPECT_EQ(get_tool_entry(tool), ToolConfigEntry{}) << tool;
  // With no path at all, loading still succeeds with the empty map; saving in the same situation
  // fails, see SaveWithoutHomeFails.
  EXPECT_TRUE(load_tool_configs(std::nullopt).empty());
}

TEST_F(ToolConfigStore, GetToolEntryCopiesTheStoredEntry) {
  write_file(R"({"claude":{"command":"/opt/claude/bin/claude","extra_args":["--verbose","--model","opus"],)"
             R"("default_cwd":"/srv/work","history_path":"~/.claude/projects"},"codex":{"command":"codex"}})");
  EXPECT_EQ(get_tool_entry("claude"), full_entry());
  EXPECT_EQ(get_tool_entry("codex"), command_only("codex"));
  EXPECT_EQ(get_tool_entry("gemini"), ToolConfigEntry{});
  // Tool keys are compared exactly: "Claude" does not find the entry stored under "claude".
  EXPECT_EQ(get_tool_entry("Claude"), ToolConfigEntry{});
}

// Pins the text byte for byte, including the two-space indent and the absence of a newline after
// the last brace. Codex is listed first in the map although claude must be written first, so the
// order cannot come from the order of insertion.
TEST(ToolConfigJson, WritesTheExactFileText) {
  ToolConfigMap map{
      {"codex", command_only("codex")},
      {"claude", full_entry()},
  };
  // Tools in key order, fields in declaration order, an empty list on one line.
  EXPECT_EQ(serialize_tool_configs(map),
            "{\n"
            "  \"claude\": {\n"
            "    \"command\": \"/opt/claude/bin/claude\",\n"
            "    \"extra_args\": [\n"
            "      \"--verbose\",\n"
            "      \"--model\",\n"
            "      \"opus\"\n"
            "    ],\n"
            "    \"default_cwd\": \"/srv/work\",\n"
            "    \"history_path\": \"~/.claude/projects\"\n"
            "  },\n"
            "  \"codex\": {\n"
            "    \"command\": \"codex\",\n"
            "    \"extra_args\": [],\n"
            "    \"default_cwd\": \"\",\n"
            "    \"history_path\": \"\"\n"
            "  }\n"
            "}");
  // This is also the file's text once the last tool has been removed; the file is kept, not
  // deleted.
  EXPECT_EQ(serialize_tool_configs({}), "{}");
  // Non-ASCII stays as UTF-8; bytes that are not UTF-8 cannot make a save throw.
  EXPECT_NE(serialize_tool_configs({{"t", command_only("é")}}).find("\"command\": \"é\","), std::string::npos);
  EXPECT_NO_THROW(serialize_tool_configs({{"t", command_only("bad\xFF")}}));
}

// The order is visible because ordered_json keeps members as they were inserted. A plain
// nlohmann::json would sort them and put default_cwd before extra_args.
TEST(ToolConfigJson, AnswersEveryEntryWithItsFourFieldsInOrder) {
  auto j = tool_configs_to_json({{"codex", command_only("codex")}, {"claude", full_entry()}});
  // Stops the test on a wrong size, since the next line dereferences begin().
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j.begin().key(), "claude");
  std::vector<std::string> keys;
  for (auto it = j["codex"].begin(); it != j["codex"].end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"command", "extra_args", "default_cwd", "history_path"}));
  EXPECT_EQ(j["codex"]["extra_args"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["claude"]["extra_args"][1], "--model");
}

// Walks one file through its life: the first save creates the folder, later ones add, replace and
// remove entries. Each step starts from what the step before left on disk, so the order of the
// calls matters.
TEST_F(ToolConfigStore, SavesReadsBackAndRemoves) {
  ASSERT_TRUE(set_tool_config("claude", full_entry()));
  EXPECT_TRUE(fs::is_directory(dir));
  EXPECT_EQ(read_text(file), serialize_tool_configs({{"claude", full_entry()}}));
  EXPECT_EQ(get_tool_entry("claude"), full_entry());

  ToolConfigEntry only_arg{"", {""}, "", ""};  // one empty argument is a setting, not "no settings"
  ASSERT_TRUE(set_tool_config("qwen", only_arg));
  ASSERT_TRUE(set_tool_config("claude", command_only("claude-beta")));  // replaces, does not merge
  EXPECT_TRUE((load_tool_configs() == ToolConfigMap{{"claude", command_only("claude-beta")}, {"qwen", only_arg}}))
      << describe(load_tool_configs());

  // An entry equal to the default one means "remove this tool". Removing claude must leave qwen as
  // it was, and removing qwen afterwards leaves an empty object.
  ASSERT_TRUE(set_tool_config("claude", {}));
  EXPECT_TRUE((load_tool_configs() == ToolConfigMap{{"qwen", only_arg}})) << describe(load_tool_configs());
  ASSERT_TRUE(set_tool_config("qwen", {}));
  EXPECT_EQ(read_text(file), "{}");
  // Five saves have run by now, and none may leave its temporary file in the folder.
  EXPECT_EQ(names_in(dir), std::set<std::string>{"tools.json"});
}

TEST_F(ToolConfigStore, RemovingAnAbsentToolStillWritesTheFile) {
  // There is neither a folder nor a file yet, so even a removal with nothing to remove creates
  // both.
  ASSERT_TRUE(set_tool_config("codex", {}));
  EXPECT_EQ(read_text(file), "{}");

  // Rewritten even though nothing changed: the text comes out in the store's own layout.
  write_file(R"({ "codex" : { "command" : "codex" } })");
  // Gemini was never stored. The save still loads codex and writes it back with all four fields,
  // the three unset ones empty.
  ASSERT_TRUE(set_tool_config("gemini", {}));
  EXPECT_EQ(read_text(file), serialize_tool_configs({{"codex", command_only("codex")}}));
}

// A save loads the map, changes one entry and writes the whole map. If the file is refused on
// loading, the change is applied to an empty map, so the valid codex entry in these texts is gone
// after gemini is saved.
TEST_F(ToolConfigStore, AnUnreadableFileIsReplacedByTheNewEntryAlone) {
  for (const char* text : {R"({"codex":{"command":"codex"},"claude":{"command":null}})",
                           R"({"codex":{"command":"codex"},"claude":{"command":"a","command":"b"}})"}) {
    SCOPED_TRACE(text);
    write_file(text);
    EXPECT_EQ(get_tool_entry("codex"), ToolConfigEntry{});
    EXPECT_EQ(get_tool_entry("claude"), ToolConfigEntry{});
    ASSERT_TRUE(set_tool_config("gemini", command_only("gemini")));
    EXPECT_EQ(read_text(file), serialize_tool_configs({{"gemini", command_only("gemini")}}));
  }
}

// Loading ignores "theme", and the save writes just the four known fields, so saving gemini also
// strips the extra member from codex while its command survives.
TEST_F(ToolConfigStore, UnknownMembersDoNotSurviveASave) {
  write_file(R"({"codex":{"command":"codex","theme":"dark"}})");
  EXPECT_EQ(get_tool_entry("codex"), command_only("codex"));
  ASSERT_TRUE(set_tool_config("gemini", command_only("gemini")));
  auto text = read_text(file);
  // Guards the dereferences below, as read_text may come back without a text.
  ASSERT_TRUE(text);
  EXPECT_EQ(text->find("theme"), std::string::npos) << *text;
  EXPECT_EQ(get_tool_entry("codex"), command_only("codex"));
}

// Calls the overload that takes the path, with none given. Unlike loading, a save cannot fall back
// to anything and must report the error.
TEST_F(ToolConfigStore, SaveWithoutHomeFails) {
  Status s = set_tool_config(std::nullopt, "codex", command_only("codex"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "no home dir");
}

TEST_F(ToolConfigStore, AFailedRenameKeepsTheOldFileAndLeavesTheNewTextInTheSibling) {
  // A non-empty folder where tools.json belongs: the temporary file is written, the rename
  // over it is refused.
  fs::create_directories(file / "keep");
  // The file inside keeps the folder from being empty and shows afterwards that the refused rename
  // did not touch it.
  write_text(file / "keep" / "note", "old");
  Status s = set_tool_config("codex", command_only("codex"));
  ASSERT_FALSE(s);
  // The system refuses to rename a regular file over a folder with EISDIR; the store must pass
  // that text on as it is.
  EXPECT_EQ(s.error(), os_error_text(EISDIR));
  EXPECT_EQ(read_text(file / "keep" / "note"), "old");
  std::set<std::string> left = names_in(dir);
  // With the target's own name taken out, exactly one name may remain: the temporary file. The
  // size is asserted before begin() is dereferenced.
  left.erase("tools.json");
  ASSERT_EQ(left.size(), 1u);
  const fs::path sibling = dir / *left.begin();
  // The name differs from save to save, so it is checked by its form and not against a fixed text.
  EXPECT_TRUE(platform::is_temp_sibling_name(sibling.filename().string(), "tools.json.tmp")) << sibling;
  EXPECT_EQ(read_text(sibling), serialize_tool_configs({{"codex", command_only("codex")}}));

  // The next save leaves a young sibling alone (another instance may be saving) and removes
  // it once it is a minute old.
  fs::remove_all(file);
  write_file(R"({"qwen":{"command":"qwen"}})");
  ASSERT_TRUE(set_tool_config("gemini", command_only("gemini")));
  EXPECT_EQ(read_text(file),
            serialize_tool_configs({{"qwen", command_only("qwen")}, {"gemini", command_only("gemini")}}));
  EXPECT_TRUE(fs::exists(sibling));
  // The pair is access time and modification time. 61 seconds puts the sibling just past the
  // one-minute limit, so the test need not wait.
  const timespec old_times[2] = {{::time(nullptr) - 61, 0}, {::time(nullptr) - 61, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, sibling.c_str(), old_times, 0), 0);
  // Saves the entry that is already stored: the content stays the same, and the one visible effect
  // is that the aged sibling disappears.
  ASSERT_TRUE(set_tool_config("gemini", command_only("gemini")));
  EXPECT_EQ(names_in(dir), std::set<std::string>{"tools.json"});
}

// Covers the step before the rename: when the temporary file cannot be created, the old file must
// not have been opened for writing or cut short.
TEST_F(ToolConfigStore, AFailedWriteKeepsTheOldFile) {
  const std::string old = R"({"qwen":{"command":"qwen"}})";
  // A name of 245 bytes leaves no room for the sibling's suffix: it cannot be created.
  const fs::path long_file = dir / (std::string(240, 't') + ".json");
  // The long name itself is still legal: 240 bytes plus the 5 of ".json" make 245, below the usual
  // limit of 255 for one name. So the old file can be written while its longer-named sibling
  // cannot.
  fs::create_directories(dir);
  write_text(long_file, old);
  // The path is passed explicitly because the overload without one would use the short name
  // tools.json.
  Status s = set_tool_config(long_file, "codex", command_only("codex"));
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), os_error_text(ENAMETOOLONG));
  EXPECT_EQ(read_text(long_file), old);
}

// A regular file takes the place of the program folder, so the save fails before there is anywhere
// to put a temporary file.
TEST_F(ToolConfigStore, AFailedFolderCreationIsReported) {
  write_text(dir, "a file where the program folder belongs");
  Status s = set_tool_config("codex", command_only("codex"));
  ASSERT_FALSE(s);
  // Either error is accepted, because creating a folder where a file stands may be reported as
  // "not a directory" or as "exists". What counts is that it is reported and the file is left
  // alone.
  EXPECT_TRUE(s.error() == os_error_text(ENOTDIR) || s.error() == os_error_text(EEXIST)) << s.error();
  EXPECT_EQ(read_text(dir), "a file where the program folder belongs");
}

TEST_F(ToolConfigStore, CreatesMissingParentFolders) {
  // Neither "new" nor "home" exists, so the save has to create three levels of folders. The
  // fixture's dir and file still point into the old home, hence the path spelled out below.
  test::ScopedEnv home("HOME", (sandbox.root() / "new" / "home").string());
  ASSERT_TRUE(set_tool_config("codex", command_only("codex")));
  EXPECT_EQ(read_text(sandbox.root() / "new" / "home" / ".tasven-cli" / "tools.json"),
            serialize_tool_configs({{"codex", command_only("codex")}}));
}

TEST_F(ToolConfigStore, ASaveKeepsALinkedFileLinkedAndItsMode) {
  // tools.json kept in a dotfiles folder and linked in: the save replaces the linked file,
  // not the link, and keeps the permission bits the user gave it.
  fs::path dotfiles = sandbox.root() / "dotfiles";
  fs::create_directories(dotfiles);
  fs::create_directories(dir);
  write_text(dotfiles / "tools.json", "{}");
  ::chmod((dotfiles / "tools.json").c_str(), 0600);
  // A relative target is resolved from the link's own folder: one ".." leads from .tasven-cli to
  // the home folder, the second to the sandbox root. It holds as long as the home folder lies
  // directly below that root.
  fs::create_symlink("../../dotfiles/tools.json", file);

  ASSERT_TRUE(set_tool_config("codex", command_only("codex")));
  // symlink_status looks at the link itself; status would follow it and report a regular file even
  // where the link is intact.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_EQ(read_text(dotfiles / "tools.json"), serialize_tool_configs({{"codex", command_only("codex")}}));
  struct stat st {};
  ASSERT_EQ(::stat((dotfiles / "tools.json").c_str(), &st), 0);
  // The mask drops the file type bits from st_mode and leaves the permission bits. A replacement
  // file created with default permissions would usually differ from 0600.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Both folders are checked, since a temporary file could be left beside the link as well as
  // beside the file it points to.
  EXPECT_EQ(names_in(dotfiles), std::set<std::string>{"tools.json"});
  EXPECT_EQ(names_in(dir), std::set<std::string>{"tools.json"});
}

struct ExpandCase {
  const char* text;
  const char* expected;  // with the home folder /home/ana
};

// A tilde counts when it is the whole text or is followed by "/" or "\". That one separator is
// dropped and the rest is joined to the home folder: "~\work\a" gives "work\a" below it, the
// second backslash staying an ordinary character. "~ana/x" is left alone, so no other user's home
// is looked up.
TEST(ToolConfigExpandHome, ExpandsOnlyALeadingTildeAndSeparator) {
  const ExpandCase cases[] = {
      {"~", "/home/ana"},
      {"~/", "/home/ana/"},
      {"~/work/a", "/home/ana/work/a"},
      {"~\\work\\a", "/home/ana/work\\a"},
      {"~\\work/a", "/home/ana/work/a"},
      {"~//etc/x", "/etc/x"},  // an absolute rest replaces the home folder, as joining does
      {"~work", "~work"},
      {"~ana/x", "~ana/x"},
      {"x~/y", "x~/y"},
      {" ~/y", " ~/y"},
      {"C:\\data", "C:\\data"},
      {"$HOME/x", "$HOME/x"},
      {"/abs/~/x", "/abs/~/x"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Paths compare part by part, and a trailing slash counts as an empty last part, so "~/" must
    // really give "/home/ana/" and not "/home/ana".
    EXPECT_EQ(expand_home(c.text, fs::path("/home/ana")), fs::path(c.expected));
    // Without a home folder every text comes back as it is.
    EXPECT_EQ(expand_home(c.text, std::nullopt), fs::path(c.text));
  }
}

TEST(ToolConfigExpandHome, UsesTheHomeFolderOfTheEnvironment) {
  test::TempSandbox sandbox;
  EXPECT_EQ(expand_home("~"), sandbox.home());
  EXPECT_EQ(expand_home("~\\work\\a"), sandbox.home() / "work\\a");
  EXPECT_EQ(expand_home("~/work/a"), sandbox.home() / "work/a");

  // An unset HOME falls back to the password database, so "no home" only happens where that
  // has no entry either; the branch itself is covered through the overload above.
  test::ScopedEnv no_home("HOME", std::nullopt);
  auto home = platform::home_dir();
  // Both outcomes are right, depending on the machine: with a home folder found the path is below
  // it, without one the text comes back unchanged.
  EXPECT_EQ(expand_home("~/x"), home ? *home / "x" : fs::path("~/x"));
}

// A non-empty stored history_path wins and goes through the tilde expansion; otherwise the
// caller's default is returned.
TEST_F(ToolConfigStore, HistoryPathComesFromTheStoredEntryOrTheDefault) {
  const fs::path fallback = sandbox.home() / ".claude" / "projects";
  EXPECT_EQ(tool_history_path("claude", fallback), fallback);  // no file

  write_file(R"({"claude":{"history_path":" "},"codex":{"history_path":"~/sessions"},)"
             R"("gemini":{"history_path":"/data/gemini"},"qwen":{"command":"qwen"}})");
  // One space is not empty, so it is used as a path.
  EXPECT_EQ(tool_history_path("claude", fallback), fs::path(" "));  // not trimmed, not the default
  EXPECT_EQ(tool_history_path("codex", fallback), sandbox.home() / "sessions");
  EXPECT_EQ(tool_history_path("gemini", fallback), fs::path("/data/gemini"));
  // Qwen has an entry whose history_path is empty and hermes has no entry at all; both end at the
  // default.
  EXPECT_EQ(tool_history_path("qwen", fallback), fallback);
  EXPECT_EQ(tool_history_path("hermes", fallback), fallback);
}

}  // namespace
}  // namespace tasven::base
