// Registering the global endpoint in OpenClaw's configuration: the user's file keeps all
// its other settings, an entry that is already right is not rewritten, and a file of an
// unexpected shape is never touched.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "mcp_server/openclaw.h"
#include "support/temp_env.h"
#include "platform/atomic_file.h"

namespace tasven::mcp {
namespace {

namespace fs = std::filesystem;
using test::read_text;

// The port and path are repeated in kFresh and in the rows of kCases that hold a current entry, so
// a change here has to be made there too.
const std::string kUrl = "http://127.0.0.1:51234/mcp";

// One starting file and what registration must make of it. Rows that leave out the last member get
// an empty `after`, which the test reads as "same as before".
struct Case {
  const char* name;
  std::optional<std::string> before;  // none: no file (and no folder)
  OpenClawOutcome outcome;
  std::optional<std::string> after;  // none: the file is as it was
};

// The expected file is matched byte for byte: two-space indentation, keys in alphabetical order
// and no newline after the last brace.
const std::string kFresh = R"({
  "commands": {
    "mcp": true
  },
  "mcp": {
    "servers": {
      "tasven-cli": {
        "transport": "streamable-http",
        "url": "http://127.0.0.1:51234/mcp"
      }
    }
  }
})";

// An entry counts as current when its transport and url match and commands.mcp is the boolean
// true; extra keys such as "headers" are then left alone. If any of these is off, the whole entry
// is replaced, which is why the empty "headers" of "mcp_command_missing" is gone from kFresh, and
// why the text "true" leads to a write. In the last row, object keys are sorted at every depth, so
// {"b": 1, "a": 2} comes out with "a" first, while the array keeps its order, 3 before the object.
const Case kCases[] = {
    {"no_file", std::nullopt, OpenClawOutcome::Written, kFresh},
    {"root_is_array", "[1, 2]", OpenClawOutcome::Refused},
    {"not_json", "{ \"commands\": ", OpenClawOutcome::Refused},
    // The change to `commands` made before the refusal must not reach the file.
    {"mcp_is_list", R"({"commands": {}, "mcp": []})", OpenClawOutcome::Refused},
    {"commands_is_text", R"({"commands": "all"})", OpenClawOutcome::Refused},
    {"servers_is_number", R"({"mcp": {"servers": 3}})", OpenClawOutcome::Refused},
    {"current_with_more", R"({"commands": {"mcp": true}, "mcp": {"servers": {"tasven-cli":
        {"transport": "streamable-http", "url": "http://127.0.0.1:51234/mcp", "headers": {"x": "1"}}}}})",
     OpenClawOutcome::Current},
    {"mcp_command_missing", R"({"commands": {}, "mcp": {"servers": {"tasven-cli":
        {"transport": "streamable-http", "url": "http://127.0.0.1:51234/mcp", "headers": {}}}}})",
     OpenClawOutcome::Written, kFresh},
    {"mcp_command_as_text", R"({"commands": {"mcp": "true"}, "mcp": {"servers": {"tasven-cli":
        {"transport": "streamable-http", "url": "http://127.0.0.1:51234/mcp"}}}})",
     OpenClawOutcome::Written, kFresh},
    {"moved_port", R"({"commands": {"mcp": true}, "mcp": {"servers": {"tasven-cli":
        {"transport": "streamable-http", "url": "http://127.0.0.1:40000/mcp"}}}})",
     OpenClawOutcome::Written, kFresh},
    {"keeps_and_sorts_other_settings",
     R"({"zeta": [3, {"b": 1, "a": 2}], "commands": {"run": false},
         "mcp": {"servers": {"other": {"url": "u"}}}, "alpha": null})",
     OpenClawOutcome::Written, R"({
  "alpha": null,
  "commands": {
    "mcp": true,
    "run": false
  },
  "mcp": {
    "servers": {
      "other": {
        "url": "u"
      },
      "tasven-cli": {
        "transport": "streamable-http",
        "url": "http://127.0.0.1:51234/mcp"
      }
    }
  },
  "zeta": [
    3,
    {
      "a": 2,
      "b": 1
    }
  ]
})"},
};

class OpenClawRegistration : public ::testing::TestWithParam<Case> {};

TEST_P(OpenClawRegistration, WritesOnlyWhatIsNeeded) {
  const Case& c = GetParam();
  test::TempSandbox sandbox;
  fs::path config = sandbox.home() / ".openclaw" / "openclaw.json";
  // Without a starting file the .openclaw folder is missing as well, so registration has to create
  // both.
  if (c.before) {
    fs::create_directories(config.parent_path());
    test::write_text(config, *c.before);
  }
  EXPECT_EQ(register_openclaw_mcp_at(config, kUrl), c.outcome);
  EXPECT_EQ(read_text(config), c.after ? c.after : c.before);
  // directory_iterator throws on a missing folder; the guard keeps a failed first write from
  // hiding the failures reported above.
  if (fs::exists(config.parent_path())) {
    for (const auto& e : fs::directory_iterator(config.parent_path())) {
      // Refused and unchanged rows are checked too: no outcome may leave a temporary file beside
      // the config.
      EXPECT_EQ(e.path().filename().string().find("tasven-tmp"), std::string::npos) << e.path();
    }
  }
}

// GoogleTest accepts only letters, digits and underscores in these names and needs them unique,
// which limits what a row's `name` may be.
INSTANTIATE_TEST_SUITE_P(Cases, OpenClawRegistration, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OpenClaw, ASecondRegistrationWithTheSameUrlWritesNothing) {
  test::TempSandbox sandbox;
  fs::path config = sandbox.home() / "openclaw.json";
  ASSERT_EQ(register_openclaw_mcp_at(config, kUrl), OpenClawOutcome::Written);
  // The first call's own output must be recognised as current, otherwise each start with an
  // unchanged url would rewrite the user's file.
  EXPECT_EQ(register_openclaw_mcp_at(config, kUrl), OpenClawOutcome::Current);
}

TEST(OpenClaw, KeepsTheFileModeAndASymbolicLink) {
  test::TempSandbox sandbox;
  fs::path real = sandbox.home() / "dotfiles" / "openclaw.json";
  fs::create_directories(real.parent_path());
  test::write_text(real, "{}");
  ::chmod(real.c_str(), 0600);
  fs::path link = sandbox.home() / ".openclaw" / "openclaw.json";
  fs::create_directories(link.parent_path());
  fs::create_symlink(real, link);

  // Registration is given the link, not the real path. Renaming a new file over the link would
  // replace it with a plain file and leave the real one at "{}", and a new file would not have
  // mode 0600 by itself.
  ASSERT_EQ(register_openclaw_mcp_at(link, kUrl), OpenClawOutcome::Written);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(read_text(real), kFresh);
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  // st_mode also carries the file type bits, so the mask keeps just the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// The names of the entries created in `dir` while `action` runs.
std::vector<std::string> created_in(const fs::path& dir, const std::function<void()>& action) {
  std::vector<std::string> names;
  // Non-blocking, so that the read loop below ends with an error once the queue is empty instead
  // of waiting for further events.
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  EXPECT_GE(fd, 0);
  // The watch has to exist before the action runs, since earlier events are not reported.
  // IN_CREATE does not cover renames: a file moved into place under its final name is not listed,
  // only the name it was created with.
  EXPECT_GE(::inotify_add_watch(fd, dir.c_str(), IN_CREATE), 0);
  action();
  // The buffer is read through inotify_event pointers, so it needs that type's alignment.
  alignas(inotify_event) char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      if (e->len > 0) names.emplace_back(e->name);
      // Records vary in length: a fixed header, then `len` bytes of name including its null
      // padding. With a 16-byte header and a len of 32, the next record starts 48 bytes on.
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(fd);
  return names;
}

TEST(OpenClaw, TheTemporaryFileTakesTheJsonExtensionWhateverTheConfigIsCalled) {
  test::TempSandbox sandbox;
  fs::path config = sandbox.home() / "openclaw.yaml";
  test::write_text(config, "{}");
  OpenClawOutcome outcome{};
  auto names = created_in(sandbox.home(), [&] { outcome = register_openclaw_mcp_at(config, kUrl); });
  EXPECT_EQ(outcome, OpenClawOutcome::Written);
  // Exactly one creation: the temporary file. The config already exists, and replacing it by
  // rename raises no create event.
  ASSERT_EQ(names.size(), 1u);
  EXPECT_TRUE(platform::is_temp_sibling_name(names[0], "openclaw.json.tasven-tmp")) << names[0];
  EXPECT_EQ(read_text(config), kFresh);
  // The directory holds one entry again, the config, so the temporary name has not stayed behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(sandbox.home()), fs::directory_iterator()), 1);
}

TEST(OpenClaw, AnUnreadableConfigIsLeftAlone) {
  test::TempSandbox sandbox;
  fs::path config = sandbox.home() / "openclaw.json";
  fs::create_directories(config);  // a folder: not readable as a file
  EXPECT_EQ(register_openclaw_mcp_at(config, kUrl), OpenClawOutcome::Refused);
  EXPECT_TRUE(fs::is_directory(config));
}

TEST(OpenClaw, ThePathComesFromTheVariableElseTheHomeFolder) {
  test::TempSandbox sandbox;
  {
    test::ScopedEnv unset("OPENCLAW_CONFIG_PATH", std::nullopt);
    EXPECT_EQ(openclaw_config_path(), sandbox.home() / ".openclaw" / "openclaw.json");
  }
  {
    test::ScopedEnv empty("OPENCLAW_CONFIG_PATH", "");
    EXPECT_EQ(openclaw_config_path(), sandbox.home() / ".openclaw" / "openclaw.json");
  }
  {
    test::ScopedEnv set("OPENCLAW_CONFIG_PATH", (sandbox.config() / "oc.yaml").string());
    EXPECT_EQ(openclaw_config_path(), sandbox.config() / "oc.yaml");
    // This overload takes no path, so finding the result in oc.yaml shows that it uses the same
    // lookup as openclaw_config_path(). Its outcome is not checked here; the file's text is.
    register_openclaw_mcp(kUrl);
    EXPECT_EQ(read_text(sandbox.config() / "oc.yaml"), kFresh);
  }
}

}  // namespace
}  // namespace tasven::mcp
