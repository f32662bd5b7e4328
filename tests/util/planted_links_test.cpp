// Links planted where a store writes its temporary file. The stores used to write through a
// fixed sibling name (tasks.json.tmp, openclaw.json.tasven-tmp, ...) opened with
// O_CREAT|O_TRUNC: a symbolic link planted there by anyone who can write the folder (a
// shared folder named by OPENCLAW_CONFIG_PATH) had its target overwritten with the store's
// text and mode. Each store here meets such a link at the old fixed name and at the very
// name its next temporary file would take.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/skills.h"
#include "core/tasks.h"
#include "hook_installer/hook_installer.h"
#include "mcp_server/openclaw.h"
#include "base/tool_config_store.h"
#include "support/fake_shell.h"
#include "support/temp_env.h"
#include "terminal/saved_session.h"
#include "platform/atomic_file.h"

namespace tasven {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::read_text;
using test::write_text;

constexpr const char* kGuess = "GuessedName1";
const std::string kVictimText = "export PATH=$HOME/bin:$PATH\n";

struct Store {
  const char* name;
  fs::path (*file)(const fs::path& home);  // the file the store writes
  const char* old_temp;                     // the fixed temporary name it used to write through
  std::function<void(const fs::path& home)> prepare;
  std::function<bool(const fs::path& home)> save;
  std::function<bool(const std::string& text)> holds_new;
};

base::ToolConfigEntry codex_entry() {
  base::ToolConfigEntry e;
  e.command = "/opt/codex/bin/codex";
  return e;
}

terminal::SavedSession session(const std::string& id) {
  terminal::SavedSession s;
  s.id = id;
  s.name = "n";
  s.tool = "claude";
  s.cwd = "/w";
  return s;
}

const Store kStores[] = {
    {"tasks", [](const fs::path& h) { return h / ".tasven-cli" / "tasks.json"; }, "tasks.json.tmp",
     [](const fs::path& h) { write_text(h / ".tasven-cli" / "tasks.json", "[]"); },
     [](const fs::path& h) {
       test::FakeApp app;
       return static_cast<bool>(core::save_tasks(h / ".tasven-cli" / "tasks.json", R"(["new"])", app));
     },
     [](const std::string& text) { return text == R"(["new"])"; }},
    {"tools", [](const fs::path& h) { return h / ".tasven-cli" / "tools.json"; }, "tools.json.tmp",
     [](const fs::path& h) { write_text(h / ".tasven-cli" / "tools.json", "{}"); },
     [](const fs::path& h) {
       return static_cast<bool>(base::set_tool_config(h / ".tasven-cli" / "tools.json", "codex", codex_entry()));
     },
     [](const std::string& text) { return text == base::serialize_tool_configs({{"codex", codex_entry()}}); }},
    {"sessions", [](const fs::path& h) { return h / ".tasven-cli" / "sessions.json"; }, "sessions.json.tmp",
     [](const fs::path& h) {
       write_text(h / ".tasven-cli" / "sessions.json", terminal::serialize_saved_sessions({session("a"), session("b")}));
     },
     [](const fs::path&) {
       terminal::remove_saved_session("a");
       return true;
     },
     [](const std::string& text) { return text == terminal::serialize_saved_sessions({session("b")}); }},
    {"claude settings", [](const fs::path& h) { return h / ".claude" / "settings.json"; }, "settings.json.tmp",
     [](const fs::path& h) {
       fs::create_directories(h / ".claude");
       write_text(h / ".claude" / "settings.json", R"({"theme":"dark"})");
     },
     [](const fs::path& h) {
       hooks::install_claude_hooks(h, fs::path("python3"));
       return true;
     },
     [](const std::string& text) {
       json doc = json::parse(text, nullptr, false);
       return !doc.is_discarded() && doc["theme"] == "dark" && doc["hooks"].is_object();
     }},
    {"openclaw config", [](const fs::path& h) { return h / ".openclaw" / "openclaw.json"; },
     "openclaw.json.tasven-tmp",
     [](const fs::path& h) {
       fs::create_directories(h / ".openclaw");
       write_text(h / ".openclaw" / "openclaw.json", "{}");
     },
     [](const fs::path& h) {
       return mcp::register_openclaw_mcp_at(h / ".openclaw" / "openclaw.json", "http://127.0.0.1:4000/mcp") ==
              mcp::OpenClawOutcome::Written;
     },
     [](const std::string& text) {
       json doc = json::parse(text, nullptr, false);
       return !doc.is_discarded() && doc["mcp"]["servers"]["tasven-cli"]["url"] == "http://127.0.0.1:4000/mcp";
     }},
    {"skill file", [](const fs::path& h) { return h / ".claude" / "skills" / "pennox" / "SKILL.md"; },
     "SKILL.md.tmp", [](const fs::path& h) { fs::create_directories(h / ".claude" / "skills" / "pennox"); },
     [](const fs::path& h) {
       const std::string text = "# skill";
       return static_cast<bool>(core::write_skill_file("SKILL.md", std::vector<uint8_t>(text.begin(), text.end()), h));
     },
     [](const std::string& text) { return text == "# skill"; }},
};

class PlantedLink : public ::testing::TestWithParam<Store> {
 protected:
  void TearDown() override { platform::set_next_temp_suffixes({}); }
  test::TempSandbox sandbox;
};

TEST_P(PlantedLink, AtTheTemporaryNameIsNeverFollowed) {
  const Store& store = GetParam();
  const fs::path home = sandbox.home();
  fs::create_directories(home / ".tasven-cli");
  store.prepare(home);
  const fs::path file = store.file(home);

  const fs::path victim = sandbox.root() / "victim" / ".bashrc";
  fs::create_directories(victim.parent_path());
  write_text(victim, kVictimText);
  ::chmod(victim.c_str(), 0644);
  const fs::path old_name = file.parent_path() / store.old_temp;
  // The temporary names now start with the old fixed name and end in a random part.
  const fs::path guessed = old_name.string() + "-" + kGuess;
  fs::create_symlink(victim, old_name);
  fs::create_symlink(victim, guessed);
  // Every temporary file of the save first tries the guessed name.
  platform::set_next_temp_suffixes(std::vector<std::string>(8, kGuess));

  ASSERT_TRUE(store.save(home));
  auto text = read_text(file);
  ASSERT_TRUE(text);
  EXPECT_TRUE(store.holds_new(*text)) << *text;
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(file)));
  EXPECT_EQ(read_text(victim), kVictimText);
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(old_name)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(guessed)));
}

INSTANTIATE_TEST_SUITE_P(Stores, PlantedLink, ::testing::ValuesIn(kStores), [](const auto& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (c == ' ') c = '_';
  return name;
});

}  // namespace
}  // namespace tasven
