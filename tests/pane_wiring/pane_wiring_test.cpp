// The per-pane MCP wiring: the names and texts of the files each agent tool reads, the
// manifest the mcp-status report reads, and the rule that a pane gets exactly one server
// however often (and however concurrently) it is launched.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <iostream>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>

#include "core/clipboard_image.h"
#include "pane_wiring/multi_agent.h"
#include "pane_wiring/pane_context.h"
#include "pane_wiring/pane_owners.h"
#include "pane_wiring/pane_wiring.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "hooks/loopback_client.h"
#include "server/mcp_status.h"
#include "support/dispatch_harness.h"
#include "support/stderr_capture.h"
#include "support/wait_until.h"
#include "mcp_server/wiring_fixture.h"

namespace tasven::mcp {
namespace {

namespace fs = std::filesystem;
using test::read_text;
using test::run_to_end;
using test::WiringEnv;

const std::string kUrl = "http://127.0.0.1:41001/mcp";

TEST(SanitizePaneId, EveryOtherCharacterBecomesOneUnderscore) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"T::pane-1", "T__pane-1"},
      {"tab-1718-ab12::pane-2", "tab-1718-ab12__pane-2"},
      {"a b/c.d\\e", "a_b_c_d_e"},
      {"é::pane-1", "___pane-1"},        // two bytes, one character
      {"tab\xF0\x9F\x98\x80-x", "tab_-x"},  // an emoji: four bytes, one character
      {"../..", "_____"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(sanitize_pane_id(c.in), c.out);
  }
}

// The extension name used to be "tasven-pane-" + the sanitised id: "::" gave "__", which
// Gemini CLI refuses in an extension name (it skipped the extension, and the pane had no MCP
// server and no context), and ids that differ only where the sanitiser put "_" shared one
// name.
TEST(GeminiExtensionName, IsValidForGeminiAndDistinctForDistinctIdsEvenIgnoringCase) {
  const std::vector<std::string> ids = {
      "T::pane-1",
      "t::pane-1",  // Gemini CLI compares the --extensions names in lower case
      "T__pane-1",
      "T::pane-10",
      "T::pane--1",
      "tab.1::pane-2",
      "tab_1::pane-2",
      "tab 1::pane-2",
      "tab-1::pane-2",
      "\xC3\xA9::pane-1",      // é
      "\xC3\xA8::pane-1",      // è: the old sanitiser gave both "___pane-1"
      "\xF0\x9F\x98\x80::pane-1",  // an emoji
      "::pane-",
      "../..",
      "-",
      "--",
      "-2d",
  };
  std::set<std::string> folded;
  for (const auto& id : ids) {
    SCOPED_TRACE(id);
    const std::string name = gemini_extension_name(id);
    EXPECT_TRUE(name.starts_with(kExtensionPrefix)) << name;
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }))
        << name;
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    EXPECT_TRUE(folded.insert(lower).second) << name << " is taken by another id";
  }
  // A tab id as the interface makes it (a lower-case UUID) stays readable.
  EXPECT_EQ(gemini_extension_name("1b9d6bcd-bbfd-4b2d-9bad-9ec0b36e2b2a::pane-1"),
            "tasven-pane-1b9d6bcd--bbfd--4b2d--9bad--9ec0b36e2b2a-3a-3apane--1");
  EXPECT_EQ(gemini_extension_name("T::pane-3"), "tasven-pane--54-3a-3apane--3");
}

TEST(PaneFileTexts, AreSortedPrettyJsonWithoutFinalLineEnd) {
  EXPECT_EQ(claude_mcp_config_text(kUrl),
            "{\n"
            "  \"mcpServers\": {\n"
            "    \"tasven-cli\": {\n"
            "      \"type\": \"http\",\n"
            "      \"url\": \"http://127.0.0.1:41001/mcp\"\n"
            "    }\n"
            "  }\n"
            "}");
  EXPECT_EQ(gemini_extension_text(kUrl, "tasven-pane-T__pane-3"),
            "{\n"
            "  \"contextFileName\": \"GEMINI.md\",\n"
            "  \"description\": \"Tasven CLI multi-agent pane bridge\",\n"
            "  \"mcpServers\": {\n"
            "    \"tasven-cli\": {\n"
            "      \"httpUrl\": \"http://127.0.0.1:41001/mcp\"\n"
            "    }\n"
            "  },\n"
            "  \"name\": \"tasven-pane-T__pane-3\",\n"
            "  \"version\": \"1.0.0\"\n"
            "}");
  EXPECT_EQ(gemini_link_record_text("/run/user/1000/tasven-cli/panes/T__pane-3"),
            "{\n"
            "  \"source\": \"/run/user/1000/tasven-cli/panes/T__pane-3\",\n"
            "  \"type\": \"link\"\n"
            "}");
}

TEST(CodexOverrides, AreTomlLiteralAssignments) {
  auto args = codex_overrides(kUrl, "/run/user/1000/tasven-cli/panes/T__pane-2/instructions.md");
  ASSERT_TRUE(args);
  EXPECT_EQ(*args, (std::vector<std::string>{
                       "-c", "mcp_servers.tasven-cli.url='http://127.0.0.1:41001/mcp'", "-c",
                       "mcp_servers.tasven-cli.default_tools_approval_mode='approve'", "-c",
                       "model_instructions_file='/run/user/1000/tasven-cli/panes/T__pane-2/instructions.md'"}));
}

TEST(CodexOverrides, RefuseWhatWouldEndOrBreakTheLiteral) {
  // A quote would end the literal early and let the rest of the path be read as TOML.
  for (const char* path : {"/home/o'brien/run/instructions.md", "/tmp/a\nmodel='x'/instructions.md",
                           "/tmp/a\rb/instructions.md", "/tmp/a\x01" "b/instructions.md",
                           "/tmp/\xFF/instructions.md"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(codex_overrides(kUrl, path));
  }
  EXPECT_FALSE(codex_overrides("http://127.0.0.1:1/mcp'", "/tmp/instructions.md"));
  EXPECT_TRUE(codex_overrides(kUrl, "/tmp/tab\there/instructions.md"));  // TOML allows a tab
}

TEST(Manifest, IsWhatTheStatusReportReads) {
  std::map<std::string, base::McpEndpoint> panes{
      {"T::pane-1", {"http://127.0.0.1:41001/mcp", 41001, 77, 1700000001}},
      {"T::pane-2", {"http://127.0.0.1:41002/mcp", 41002, 77, 1700000002}},
  };
  const std::string text = manifest_text(77, 1700000005, panes);
  EXPECT_EQ(text,
            "{\n"
            "  \"pid\": 77,\n"
            "  \"written_at\": 1700000005,\n"
            "  \"anonymous\": null,\n"
            "  \"panes\": [\n"
            "    {\n"
            "      \"pane_id\": \"T::pane-1\",\n"
            "      \"url\": \"http://127.0.0.1:41001/mcp\",\n"
            "      \"port\": 41001,\n"
            "      \"started_at\": 1700000001\n"
            "    },\n"
            "    {\n"
            "      \"pane_id\": \"T::pane-2\",\n"
            "      \"url\": \"http://127.0.0.1:41002/mcp\",\n"
            "      \"port\": 41002,\n"
            "      \"started_at\": 1700000002\n"
            "    }\n"
            "  ]\n"
            "}");
  auto read = server::parse_mcp_manifest(text);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->pid, 77u);
  EXPECT_EQ(read->written_at, 1700000005u);
  EXPECT_FALSE(read->anonymous);
  ASSERT_EQ(read->panes.size(), 2u);
  EXPECT_EQ(read->panes[1].pane_id, "T::pane-2");
  EXPECT_EQ(read->panes[1].port, 41002);
  EXPECT_EQ(read->panes[1].started_at, 1700000002u);

  EXPECT_EQ(manifest_text(1, 2, {}),
            "{\n  \"pid\": 1,\n  \"written_at\": 2,\n  \"anonymous\": null,\n  \"panes\": []\n}");
}

class PaneWiring : public ::testing::Test {
 protected:
  Expected<std::optional<terminal::PaneInjection>> launch(const std::string& id, const std::string& tool) {
    return run_to_end(env.io, inject_pane_mcp(env.state, id, tool, test::fake_starter(env.starts)));
  }
  fs::path pane_folder(const std::string& sanitized) {
    return env.sandbox.runtime() / "tasven-cli" / "panes" / sanitized;
  }
  fs::path manifest() { return env.sandbox.home() / ".tasven-cli" / "mcp-state.json"; }
  fs::path extensions() { return env.sandbox.home() / ".gemini" / "extensions"; }
  fs::path enablement() { return extensions() / "extension-enablement.json"; }
  nlohmann::json enablement_entries() { return nlohmann::json::parse(read_text(enablement()).value_or("null")); }

  WiringEnv env;
};

TEST_F(PaneWiring, FirstClaudeLaunchStartsTheServerRecordsItAndWritesTheConfig) {
  auto r = launch("T::pane-1", "claude");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  const fs::path config = pane_folder("T__pane-1") / "claude-mcp.json";
  EXPECT_EQ((*r)->claude_mcp_config, config.string());
  // The pane's context too, so that Claude Code's command line carries a path, not the text.
  const fs::path context = pane_folder("T__pane-1") / "claude-context.md";
  EXPECT_EQ((*r)->claude_context_file, context.string());
  EXPECT_EQ(read_text(context), build_pane_context("T::pane-1"));
  EXPECT_TRUE((*r)->codex_args.empty());
  EXPECT_FALSE((*r)->gemini_extension);

  ASSERT_EQ(env.starts.count(), 1u);
  EXPECT_EQ(env.starts.pane_ids[0], "T::pane-1");
  EXPECT_EQ(env.starts.preferred_ports[0], 0);
  ASSERT_EQ(env.state.pane_servers.count("T::pane-1"), 1u);
  EXPECT_EQ(read_text(config), claude_mcp_config_text(kUrl));

  // The manifest is where the report looks, and lists this pane.
  EXPECT_EQ(server::mcp_state_path(), manifest());
  auto text = read_text(manifest());
  ASSERT_TRUE(text);
  auto m = server::parse_mcp_manifest(*text);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->pid, static_cast<uint32_t>(::getpid()));
  EXPECT_FALSE(m->anonymous);
  ASSERT_EQ(m->panes.size(), 1u);
  EXPECT_EQ(m->panes[0].pane_id, "T::pane-1");
  EXPECT_EQ(m->panes[0].url, kUrl);
  // Private files: the per-pane folders sit in the 0700 runtime folder.
  struct stat st {};
  ASSERT_EQ(::stat((env.sandbox.runtime() / "tasven-cli").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(PaneWiring, RelaunchReusesTheServerRewritesTheFilesAndLeavesTheManifest) {
  auto running = launch("T::pane-1", "claude");  // its session still runs
  ASSERT_TRUE(running && running->has_value());
  const fs::path config = pane_folder("T__pane-1") / "claude-mcp.json";
  test::write_text(config, "stale");
  test::write_text(manifest(), "sentinel");

  auto r = launch("T::pane-1", "claude");
  ASSERT_TRUE(r && r->has_value());
  EXPECT_EQ(env.starts.count(), 1u);
  EXPECT_EQ(read_text(config), claude_mcp_config_text(kUrl));
  EXPECT_EQ(read_text(manifest()), "sentinel");
}

TEST_F(PaneWiring, CodexInAnotherPaneGetsItsOwnServerInstructionsAndOverrides) {
  auto running = launch("T::pane-1", "claude");
  ASSERT_TRUE(running && running->has_value());
  auto r = launch("T::pane-2", "codex");
  ASSERT_TRUE(r && r->has_value());
  ASSERT_EQ(env.starts.count(), 2u);
  const std::string url2 = env.state.pane_servers.at("T::pane-2").endpoint.url;
  EXPECT_NE(url2, kUrl);

  const fs::path instructions = pane_folder("T__pane-2") / "instructions.md";
  EXPECT_EQ((*r)->codex_args, *codex_overrides(url2, instructions));
  EXPECT_EQ((*r)->codex_args[5], "model_instructions_file='" + instructions.string() + "'");
  EXPECT_FALSE((*r)->claude_mcp_config);
  EXPECT_EQ(read_text(instructions), build_pane_context("T::pane-2"));

  auto m = server::parse_mcp_manifest(*read_text(manifest()));
  ASSERT_TRUE(m) << m.error();
  ASSERT_EQ(m->panes.size(), 2u);
}

TEST_F(PaneWiring, GeminiGetsAnExtensionLinkedToThePaneFolder) {
  auto r = launch("T::pane-3", "gemini");
  ASSERT_TRUE(r && r->has_value());
  const std::string name = "tasven-pane--54-3a-3apane--3";
  EXPECT_EQ((*r)->gemini_extension, name);
  EXPECT_TRUE((*r)->codex_args.empty());

  const fs::path folder = pane_folder("T__pane-3");
  EXPECT_EQ(read_text(folder / "gemini-extension.json"), gemini_extension_text(kUrl, name));
  EXPECT_EQ(read_text(folder / "GEMINI.md"), build_pane_context("T::pane-3"));

  const fs::path link = extensions() / name;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(link)) names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{".gemini-extension-install.json"});
  EXPECT_EQ(read_text(link / ".gemini-extension-install.json"), gemini_link_record_text(folder));
  // Every Gemini CLI but the pane's own (which names it with --extensions) leaves it off.
  EXPECT_EQ(enablement_entries(), nlohmann::json::parse(R"({"tasven-pane--54-3a-3apane--3": {"overrides": ["!/*"]}})"));
}

// With the hook channel up, the pane's Gemini CLI reports its session's start and the start and
// the end of each turn through its extension's hooks, which carry the session's hook variables
// themselves, with a secret of the launched session's own.
TEST_F(PaneWiring, GeminisExtensionReportsItsTurnsWhenTheHookChannelIsUp) {
  // The script in the user's folders, which no one else can write.
  const fs::path hooks = env.sandbox.home() / ".tasven-cli" / "hooks", script = hooks / "tasven-cli-hook.py";
  fs::create_directories(hooks);
  ::chmod(hooks.parent_path().c_str(), 0700);
  ::chmod(hooks.c_str(), 0700);
  test::write_text(script, "");
  ::chmod(script.c_str(), 0600);
  env.state.hook_forwarder = {"/usr/bin/python3", "-I", "-S", script.string()};
  env.state.hook_port.store(41999);
  auto r = launch("T::pane-3", "gemini");
  ASSERT_TRUE(r && r->has_value());
  const fs::path folder = pane_folder("T__pane-3");
  const std::string secret = (*r)->hook_secret;
  ASSERT_EQ(secret.size(), 32u);
  EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
  TurnReporting reporting{"'/usr/bin/python3' '-I' '-S' '" + script.string() + "'", 41999, secret};
  EXPECT_EQ(read_text(folder / "hooks" / "hooks.json"), gemini_hooks_text(reporting, "T::pane-3"));
  // A relaunch of the pane is a session of its own, with a secret of its own.
  auto again = launch("T::pane-3", "gemini");
  ASSERT_TRUE(again && again->has_value());
  EXPECT_NE((*again)->hook_secret, secret);
  // Codex and Claude Code report otherwise (the launcher).
  auto codex = launch("T::pane-2", "codex");
  ASSERT_TRUE(codex && codex->has_value());
  EXPECT_FALSE(fs::exists(pane_folder("T__pane-2") / "hooks"));
  // Without the channel, without the script, or with a script someone else could change, no
  // hooks: the agent would run it as the user at every turn.
  ASSERT_TRUE(turn_reporting(env.state));
  const auto forwarder = env.state.hook_forwarder;
  for (auto off : {std::function<void()>([&] { env.state.hook_port.store(0); }),
                   std::function<void()>([&] { env.state.hook_forwarder.clear(); }),
                   std::function<void()>([&] { env.state.hook_forwarder = {"python3", "-I", "-S", "/x.py"}; }),
                   std::function<void()>([&] { ::chmod(hooks.c_str(), 0770); })}) {
    env.state.hook_port.store(41999);
    env.state.hook_forwarder = forwarder;
    test::StderrCapture log;
    off();
    EXPECT_FALSE(turn_reporting(env.state));
    log.finish();
  }
}

TEST(GeminiHooks, RunTheScriptAtTheSessionsStartAndEachTurnsAndStepsStartAndEndWithTheSessionsVariables) {
  const TurnReporting reporting{"'/usr/bin/python3' '-I' '-S' '/h/tasven-cli-hook.py'", 41999, "tok"};
  const std::string entry = "      {\n"
                            "        \"hooks\": [\n"
                            "          {\n"
                            "            \"command\": \"'/usr/bin/python3' '-I' '-S' '/h/tasven-cli-hook.py'\",\n"
                            "            \"env\": {\n"
                            "              \"TASVEN_CLI_HOOK_PORT\": \"41999\",\n"
                            "              \"TASVEN_CLI_HOOK_TOKEN\": \"tok\",\n"
                            "              \"TASVEN_CLI_TAB_ID\": \"T::pane-3\",\n"
                            "              \"TASVEN_CLI_TOOL\": \"gemini\"\n"
                            "            },\n"
                            "            \"name\": \"tasven-cli\",\n"
                            "            \"type\": \"command\"\n"
                            "          }\n"
                            "        ]\n"
                            "      }\n";
  EXPECT_EQ(gemini_hooks_text(reporting, "T::pane-3"),
            "{\n  \"hooks\": {\n    \"AfterAgent\": [\n" + entry + "    ],\n    \"AfterTool\": [\n" + entry +
                "    ],\n    \"BeforeAgent\": [\n" + entry + "    ],\n    \"BeforeTool\": [\n" + entry +
                "    ],\n    \"SessionStart\": [\n" + entry + "    ]\n  }\n}");
}

const std::string kUserEnablement = R"({"their-ext": {"overrides": ["/home/u/work/*"]}})";

// Gemini CLI would ignore such a file as a whole and load the pane's extension in every Gemini
// CLI of the user: the pane goes without wiring, and the user's file stays as it is.
TEST_F(PaneWiring, AnEnablementFileGeminiCannotReadMeansNoGeminiWiringAndStaysAsItIs) {
  const std::string broken = R"({"their-ext": {"overrides": ["/home/u/work/*"]},})";
  fs::create_directories(extensions());
  test::write_text(enablement(), broken);
  auto r = launch("T::pane-3", "gemini");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(read_text(enablement()), broken);
  EXPECT_FALSE(fs::exists(extensions() / gemini_extension_name("T::pane-3")));
  // What was written for the pane went with it, and the user's file stays as it was.
  EXPECT_FALSE(fs::exists(pane_folder("T__pane-3")));
  EXPECT_EQ(read_text(enablement()), broken);
  // Other tools' panes are not held up by it.
  auto claude = launch("T::pane-1", "claude");
  ASSERT_TRUE(claude && claude->has_value());
}

// Fault: a link planted at pane-owners/<pane> in the runtime folder, pointing at a file of the
// user's, had that file's text replaced by the owner record when the pane started. No file of
// the wiring is written through a link: one at a file's name is replaced by the file, and one
// in the place of a folder (which would carry every file into the folder it points at) means
// no wiring, with a line in the log; what the link points at stays as it was.
TEST_F(PaneWiring, ALinkPlantedInTheWiringsPlaceLeavesItsTargetAsItWas) {
  const std::string id = "T::pane-3", piece = "T__pane-3", name = gemini_extension_name(id);
  const platform::ProcessStamp me = platform::own_process_stamp();
  const std::string own_record = std::to_string(me.pid) + "-" + std::to_string(me.start_ticks);
  const fs::path runtime = env.sandbox.runtime() / "tasven-cli";
  const fs::path program = env.sandbox.home() / ".tasven-cli";
  struct Case {
    const char* what;
    fs::path link;  // where the link is planted
    bool wired;
  } cases[] = {
      {"at the pane folder's record", runtime / "pane-owners" / (piece + "." + own_record), true},
      {"at a file of the pane folder", pane_folder(piece) / "GEMINI.md", true},
      {"at the extension link's record", program / "pane-owners" / (name + "." + own_record), true},
      {"at the extension's install record", extensions() / name / ".gemini-extension-install.json", true},
      {"in the place of the pane folder", pane_folder(piece), false},
      {"in the place of the extension folder", extensions() / name, false},
      {"at the enablement file", enablement(), false},
  };
  ASSERT_TRUE(platform::runtime_dir());
  const fs::path victim = env.sandbox.home() / "victim";
  for (const auto& c : cases) {
    for (const bool dangling : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (dangling ? ", dangling" : ", to a file of the user's"));
      remove_run_pane_files(env.state);
      fs::remove_all(victim);
      fs::remove(c.link);
      if (!dangling) test::write_text(victim, "the user's own text");
      fs::create_directories(c.link.parent_path());
      fs::create_symlink(victim, c.link);
      test::StderrCapture log;
      auto r = launch(id, "gemini");
      const std::string logged = log.finish();
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->has_value(), c.wired) << logged;
      EXPECT_EQ(read_text(victim), dangling ? std::nullopt : std::optional<std::string>("the user's own text"));
      if (c.wired) EXPECT_FALSE(fs::is_symlink(fs::symlink_status(c.link)));
      if (!c.wired) {
        EXPECT_NE(logged.find(c.link.string() + ": it is a link"), std::string::npos) << logged;
        EXPECT_NE(logged.find(id + " starts without MCP wiring"), std::string::npos) << logged;
      }
    }
  }
}

// A restart launches again before the old session has ended: the files go with the last use.
TEST_F(PaneWiring, APanesFilesGoWithTheLastUseAndTheUsersEntriesStay) {
  fs::create_directories(extensions());
  test::write_text(enablement(), kUserEnablement);
  const std::string name = gemini_extension_name("T::pane-3");
  auto first = launch("T::pane-3", "gemini");
  auto second = launch("T::pane-3", "gemini");
  auto other = launch("T::pane-4", "gemini");
  ASSERT_TRUE(first && first->has_value() && second && second->has_value() && other && other->has_value());
  EXPECT_EQ(enablement_entries().size(), 3u);

  (*first)->wiring_in_use.reset();
  EXPECT_TRUE(fs::exists(extensions() / name / ".gemini-extension-install.json"));
  EXPECT_TRUE(enablement_entries().contains(name));
  EXPECT_TRUE(fs::exists(pane_folder("T__pane-3") / "GEMINI.md"));

  (*second)->wiring_in_use.reset();
  EXPECT_FALSE(fs::exists(extensions() / name));
  EXPECT_FALSE(fs::exists(pane_folder("T__pane-3")));
  EXPECT_FALSE(enablement_entries().contains(name));
  // The other pane keeps its files, the user their entry, the pane its server.
  EXPECT_TRUE(fs::exists(extensions() / *(*other)->gemini_extension));
  EXPECT_TRUE(enablement_entries().contains("their-ext"));
  EXPECT_EQ(env.state.pane_servers.count("T::pane-3"), 1u);

  // A later launch of the same pane wires it anew.
  auto again = launch("T::pane-3", "gemini");
  ASSERT_TRUE(again && again->has_value());
  EXPECT_TRUE(fs::exists(extensions() / name / ".gemini-extension-install.json"));
  EXPECT_TRUE(enablement_entries().contains(name));
}

TEST_F(PaneWiring, TheProgramsEndRemovesEveryPaneOfTheRunInUseOrNot) {
  fs::create_directories(extensions());
  test::write_text(enablement(), kUserEnablement);
  auto gemini = launch("T::pane-1", "gemini");
  auto claude = launch("T::pane-2", "claude");
  auto codex = launch("T::pane-3", "codex");
  ASSERT_TRUE(gemini && gemini->has_value() && claude && claude->has_value() && codex && codex->has_value());

  remove_run_pane_files(env.state);
  EXPECT_TRUE(fs::is_empty(pane_folder("T__pane-1").parent_path()));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(extensions())) left.push_back(e.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"extension-enablement.json"});
  EXPECT_EQ(enablement_entries(), nlohmann::json::parse(kUserEnablement));

  // Sessions that end afterwards give back uses of files already gone.
  gemini->reset();
  claude->reset();
  codex->reset();
  EXPECT_EQ(enablement_entries(), nlohmann::json::parse(kUserEnablement));
}

TEST_F(PaneWiring, TheNextStartRemovesEveryGeminiExtensionOfTheRun) {
  const std::vector<std::string> ids = {"T::pane-1", "t::pane-2", "tab.1::pane-3", "\xC3\xA9::pane-4"};
  // Still in use, as when the program was killed.
  std::vector<std::optional<terminal::PaneInjection>> in_use;
  for (const auto& id : ids) {
    auto r = launch(id, "gemini");
    ASSERT_TRUE(r && r->has_value()) << id;
    EXPECT_TRUE(fs::exists(extensions() / *(*r)->gemini_extension / ".gemini-extension-install.json")) << id;
    in_use.push_back(std::move(*r));
  }
  fs::create_directories(extensions() / "someone-else");
  test::write_text(extensions() / "someone-else" / "gemini-extension.json", "{}");
  // The user's own rule, written by Gemini CLI beside those of the panes.
  auto entries = enablement_entries();
  entries["someone-else"] = {{"overrides", {"/home/u/*"}}};
  test::write_text(enablement(), entries.dump());
  // Wired by an instance that has ended since.
  const platform::ProcessStamp ended = test::ended_process_stamp();
  test::attribute_records(gemini_places()->records, ended);
  test::attribute_records(*pane_folder_records(), ended);

  cleanup_pane_artifacts();

  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(extensions())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"extension-enablement.json", "someone-else"}));
  EXPECT_EQ(enablement_entries(), nlohmann::json::parse(R"({"someone-else": {"overrides": ["/home/u/*"]}})"));
  EXPECT_TRUE(fs::is_empty(env.sandbox.runtime() / "tasven-cli" / "panes"));
  // Their records went with them.
  EXPECT_EQ(recorded_pieces(gemini_places()->records), std::vector<std::string>{});
  EXPECT_EQ(recorded_pieces(*pane_folder_records()), std::vector<std::string>{});
}

// Fault: a second instance of the same user started, and its start-up clean-up removed the
// first's pane extension link, enablement entry and pane folder while the first's pane ran.
TEST_F(PaneWiring, TwoInstancesOfOneUserKeepEachOthersWiring) {
  fs::create_directories(extensions());
  test::write_text(enablement(), kUserEnablement);
  // The other instance wires two panes of its own, for real, and runs on.
  const std::string theirs = gemini_extension_name("A::pane-1");
  test::OtherInstance other([] {
    return write_pane_files("A::pane-1", "gemini", kUrl).has_value() &&
           write_pane_files("A::pane-2", "claude", kUrl).has_value();
  });
  ASSERT_GT(other.pid, 0);
  auto expect_theirs_in_place = [&](const char* when) {
    SCOPED_TRACE(when);
    EXPECT_TRUE(fs::exists(extensions() / theirs / ".gemini-extension-install.json"));
    EXPECT_TRUE(enablement_entries().contains(theirs));
    EXPECT_TRUE(fs::exists(pane_folder("A__pane-1") / "GEMINI.md"));
    EXPECT_TRUE(fs::exists(pane_folder("A__pane-2") / "claude-mcp.json"));
  };

  // This one starts (its clean-up runs), wires a pane and ends one.
  cleanup_pane_artifacts();
  expect_theirs_in_place("after this instance's start");
  auto mine = launch("B::pane-1", "gemini");
  ASSERT_TRUE(mine && mine->has_value());
  mine->reset();
  EXPECT_FALSE(fs::exists(extensions() / gemini_extension_name("B::pane-1")));
  expect_theirs_in_place("after this instance's pane ended");
  // Fault: this instance opened a pane id that the other runs and closed it, and took the
  // other's pane folder with it: the record of the piece named this instance alone.
  for (const char* id : {"A::pane-1", "A::pane-2"}) {
    auto same = launch(id, id == std::string("A::pane-1") ? "gemini" : "claude");
    ASSERT_TRUE(same && same->has_value()) << id;
    same->reset();
  }
  expect_theirs_in_place("after this instance ended the panes the other runs too");
  // The same pane id wired by this instance and then again by the other: at this one's end it
  // is the other's.
  auto shared = launch("A::pane-2", "claude");
  ASSERT_TRUE(shared && shared->has_value());
  test::OtherInstance rewiring([] { return write_pane_files("A::pane-2", "claude", kUrl).has_value(); });
  ASSERT_GT(rewiring.pid, 0);
  remove_run_pane_files(env.state);
  expect_theirs_in_place("after this instance's end");
  EXPECT_EQ(enablement_entries().size(), 2u) << enablement_entries().dump();
  rewiring.end();

  // Once the other has ended, the next start takes what it left, and nothing of the user's.
  other.end();
  cleanup_pane_artifacts();
  EXPECT_FALSE(fs::exists(fs::symlink_status(extensions() / theirs)));
  EXPECT_EQ(enablement_entries(), nlohmann::json::parse(kUserEnablement));
  EXPECT_TRUE(fs::is_empty(pane_folder("A__pane-1").parent_path()));
  EXPECT_EQ(recorded_pieces(gemini_places()->records), std::vector<std::string>{});
  EXPECT_EQ(recorded_pieces(*pane_folder_records()), std::vector<std::string>{});
}

// Fault: when a pane's wiring failed, its server ran on and its owner record stayed until the
// program ended. A pane whose wiring fails leaves nothing behind.
TEST_F(PaneWiring, AFileInThePlaceOfThePaneFolderMeansNoWiringAndLeavesNothingBehind) {
  ASSERT_TRUE(platform::runtime_dir());
  fs::create_directories(pane_folder("T__pane-1").parent_path());
  test::write_text(pane_folder("T__pane-1"), "in the way");
  auto r = launch("T::pane-1", "claude");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_TRUE(env.state.pane_servers.empty());
  EXPECT_EQ(env.starts.stopped, std::vector<uint16_t>{41001});
  EXPECT_TRUE(gone(pane_folder("T__pane-1")));
  EXPECT_EQ(recorded_pieces(*pane_folder_records()), std::vector<std::string>{});
  auto m = server::parse_mcp_manifest(*read_text(manifest()));
  ASSERT_TRUE(m) << m.error();
  EXPECT_TRUE(m->panes.empty());
}

// Fault: a closed pane's server was still listening 20 minutes later, and listed by mcp-status.
// A pane's server ends with the last use of its wiring (the launch, then its session), and the
// manifest stops listing it; a later launch of the pane gets a new one.
TEST_F(PaneWiring, APanesServerEndsWithItsLastUseAndTheManifestForgetsIt) {
  auto first = launch("T::pane-1", "claude");
  auto again = launch("T::pane-1", "claude");  // a restart, while the first session still runs
  auto other = launch("T::pane-2", "codex");
  ASSERT_TRUE(first && first->has_value() && again && again->has_value() && other && other->has_value());
  ASSERT_EQ(env.starts.count(), 2u);
  auto listed = [&] {
    std::vector<std::string> ids;
    auto m = server::parse_mcp_manifest(read_text(manifest()).value_or("(none)"));
    if (!m) return std::vector<std::string>{m.error()};
    for (const auto& p : m->panes) ids.push_back(p.pane_id);
    return ids;
  };

  first->reset();
  test::settle(env.io);
  EXPECT_TRUE(env.starts.stopped.empty());
  EXPECT_EQ(listed(), (std::vector<std::string>{"T::pane-1", "T::pane-2"}));

  again->reset();
  test::settle(env.io);
  EXPECT_EQ(env.starts.stopped, std::vector<uint16_t>{41001});
  EXPECT_EQ(env.state.pane_servers.count("T::pane-1"), 0u);
  EXPECT_EQ(listed(), std::vector<std::string>{"T::pane-2"});

  auto later = launch("T::pane-1", "claude");
  ASSERT_TRUE(later && later->has_value());
  EXPECT_EQ(env.starts.count(), 3u);
  EXPECT_EQ(read_text(*(*later)->claude_mcp_config), claude_mcp_config_text("http://127.0.0.1:41003/mcp"));
  EXPECT_EQ(listed(), (std::vector<std::string>{"T::pane-1", "T::pane-2"}));
}

// A launch that comes while the pane's last session ends (a remount of its view) keeps the
// server it found: the server ends only once no use is left after the last one went.
TEST_F(PaneWiring, ALaunchAsThePanesLastSessionEndsKeepsItsServer) {
  auto first = launch("T::pane-1", "claude");
  ASSERT_TRUE(first && first->has_value());
  first->reset();  // its server's end is on its way
  auto next = test::spawn(env.io, inject_pane_mcp(env.state, "T::pane-1", "claude", test::fake_starter(env.starts)));
  env.io.restart();
  env.io.run();
  ASSERT_TRUE(next->has_value() && **next && (***next).has_value());
  EXPECT_EQ(env.starts.count(), 1u);
  EXPECT_TRUE(env.starts.stopped.empty());
  EXPECT_EQ(env.state.pane_servers.count("T::pane-1"), 1u);
}

// Another instance's manifest, written since, is not overwritten by this one's pane ending.
TEST_F(PaneWiring, APanesEndLeavesAnotherInstancesManifestAlone) {
  auto first = launch("T::pane-1", "claude");
  ASSERT_TRUE(first && first->has_value());
  const std::string theirs = manifest_text(1, 2, {});
  test::write_text(manifest(), theirs);
  first->reset();
  test::settle(env.io);
  EXPECT_EQ(env.starts.stopped, std::vector<uint16_t>{41001});
  EXPECT_EQ(read_text(manifest()), theirs);
}

TEST_F(PaneWiring, ARuntimeFolderOthersCanReachMeansNoWiring) {
  fs::create_directories(env.sandbox.runtime() / "tasven-cli");
  fs::permissions(env.sandbox.runtime() / "tasven-cli", fs::perms::all);
  auto r = launch("T::pane-1", "claude");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(fs::exists(pane_folder("T__pane-1")));
}

// Without XDG_RUNTIME_DIR another user can take the fixed name in the temporary folder
// first: pane wiring, pasted images and the next start's clean-up then all use the one
// fresh private folder of the run.
TEST_F(PaneWiring, AFixedTempNameTakenByAnotherUserStillGetsWiringAndImages) {
  test::ScopedEnv unset("XDG_RUNTIME_DIR", std::nullopt);
  const fs::path fixed = env.sandbox.tmp() / ("tasven-cli-" + std::to_string(::getuid()));
  fs::create_directory(fixed);
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(fixed.c_str(), 65534, 65534), 0);
    ::chmod(fixed.c_str(), 0700);
  } else {
    ::chmod(fixed.c_str(), 0755);  // as another user cannot be played, a folder open to others
  }
  auto r = launch("T::pane-1", "claude");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(r->has_value());
  auto runtime = platform::runtime_dir();
  ASSERT_TRUE(runtime) << runtime.error();
  EXPECT_NE(*runtime, fixed);
  EXPECT_EQ((*r)->claude_mcp_config, (*runtime / "panes" / "T__pane-1" / "claude-mcp.json").string());
  EXPECT_EQ(read_text(*(*r)->claude_mcp_config), claude_mcp_config_text(kUrl));

  auto image = core::save_clipboard_image("R0lGODlh", "gif");
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(fs::path(*image).parent_path(), *runtime / "pasted-images");

  test::attribute_records(*pane_folder_records(), test::ended_process_stamp());
  cleanup_pane_artifacts();
  EXPECT_FALSE(fs::exists(*runtime / "panes" / "T__pane-1"));
  EXPECT_TRUE(fs::exists(*image));
  EXPECT_TRUE(fs::is_empty(fixed));
}

TEST_F(PaneWiring, ACodexPathTheOverrideCannotCarryMeansNoWiring) {
  // The runtime folder comes from the environment, so its path can hold a quote.
  fs::path odd = env.sandbox.root() / "it's";
  fs::create_directories(odd);
  ::chmod(odd.c_str(), 0700);
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", odd.string());
  auto r = launch("T::pane-2", "codex");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(r->has_value());
  EXPECT_FALSE(fs::exists(odd / "tasven-cli" / "panes" / "T__pane-2" / "instructions.md"));
}

TEST_F(PaneWiring, AFailedStartFailsTheLaunchAndRecordsNothing) {
  env.starts.fail_with = "address in use";
  auto r = launch("T::pane-1", "claude");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "mcp spawn for T::pane-1: address in use");
  EXPECT_TRUE(env.state.pane_servers.empty());
  EXPECT_FALSE(fs::exists(manifest()));
  EXPECT_FALSE(fs::exists(pane_folder("T__pane-1")));
  // The lock was given back: the next launch can start.
  env.starts.fail_with.reset();
  EXPECT_TRUE(launch("T::pane-1", "claude"));
}

TEST_F(PaneWiring, OtherToolsGetNoWiringAndNoServer) {
  auto r = launch("T::pane-1", "qwen");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(env.starts.count(), 0u);
}

// Two launches of one pane that both miss the first look-up must still start one server:
// the second has to look again once it holds the start lock.
TEST_F(PaneWiring, ConcurrentLaunchesOfOnePaneStartOneServer) {
  ASSERT_TRUE(env.state.mcp_start_lock.try_lock());  // both launches get past the first look-up
  auto a = test::spawn(env.io, inject_pane_mcp(env.state, "T::pane-1", "claude", test::fake_starter(env.starts)));
  auto b = test::spawn(env.io, inject_pane_mcp(env.state, "T::pane-1", "codex", test::fake_starter(env.starts)));
  test::settle(env.io);
  EXPECT_EQ(env.starts.count(), 0u);
  env.state.mcp_start_lock.unlock();
  env.io.restart();
  env.io.run();
  ASSERT_TRUE(a->has_value() && b->has_value());
  ASSERT_TRUE(**a && **b);
  EXPECT_EQ(env.starts.count(), 1u);
  EXPECT_TRUE((***a)->claude_mcp_config);
  EXPECT_EQ((***b)->codex_args[1], "mcp_servers.tasven-cli.url='" + kUrl + "'");
}

TEST_F(PaneWiring, ConcurrentLaunchesOfTwoPanesBothReachTheManifest) {
  ASSERT_TRUE(env.state.mcp_start_lock.try_lock());
  auto a = test::spawn(env.io, inject_pane_mcp(env.state, "T::pane-1", "claude", test::fake_starter(env.starts)));
  auto b = test::spawn(env.io, inject_pane_mcp(env.state, "T::pane-2", "claude", test::fake_starter(env.starts)));
  test::settle(env.io);
  env.state.mcp_start_lock.unlock();
  env.io.restart();
  env.io.run();
  EXPECT_EQ(env.starts.count(), 2u);
  auto m = server::parse_mcp_manifest(*read_text(manifest()));
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->panes.size(), 2u);
}

TEST_F(PaneWiring, TheStatusReportListsThePaneServers) {
  ASSERT_TRUE(launch("T::pane-1", "claude"));
  std::ostringstream out, err;
  auto alive = [](int64_t) { return true; };
  EXPECT_EQ(server::write_mcp_status_report(server::mcp_state_path(), std::nullopt, alive, out, err), 0);
  EXPECT_EQ(err.str(), "");
  EXPECT_NE(out.str().find("Anonymous server: (not spawned"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Per-pane servers (1):\n\n  pane_id      T::pane-1\n  URL          " + kUrl + "\n"),
            std::string::npos)
      << out.str();
}

// The launch command with the real server start and a real session: the extension of a Gemini
// pane whose program is not installed here is linked for the launch and gone once the session
// has ended, on the blocking pool.
TEST(PaneWiringCommand, AGeminiPanesExtensionGoesWhenItsSessionEnds) {
  test::ScopedEnv no_openclaw("OPENCLAW_CONFIG_PATH", std::nullopt);
  test::ScopedEnv no_agents("PATH", "/nonexistent");
  test::DispatchHarness h;
  const fs::path extensions = h.sandbox().home() / ".gemini" / "extensions";
  const fs::path link = extensions / gemini_extension_name("T::pane-1");
  base::Answer a = h.call("vado_terminal_start", base::json{{"sessionId", "T::pane-1"}, {"tool", "gemini"},
                                                                {"cols", 80}, {"rows", 24}});
  EXPECT_TRUE(a.error.empty()) << a.error;
  const fs::path folder = h.sandbox().runtime() / "tasven-cli" / "panes" / "T__pane-1";
  // The pane folder goes last.
  EXPECT_TRUE(test::wait_until([&] { return !fs::exists(folder); }, std::chrono::seconds(15)));
  EXPECT_FALSE(fs::exists(link));
  // There was no enablement file before: none is left.
  EXPECT_FALSE(fs::exists(extensions / "extension-enablement.json"));
}

// The launch command with the real server start: the pane gets its server and its file even
// though the agent program itself is not installed here.
TEST(PaneWiringCommand, AClaudePanesServerStartsBeforeItsLaunchAndEndsWithThePane) {
  test::ScopedEnv no_openclaw("OPENCLAW_CONFIG_PATH", std::nullopt);
  test::DispatchHarness h;
  // A claude that waits: the pane's files stay only while its session runs.
  const fs::path bin = h.sandbox().tmp() / "bin";
  fs::create_directories(bin);
  test::write_text(bin / "claude", "#!/bin/sh\nexec /bin/sleep 300\n");
  fs::permissions(bin / "claude", fs::perms::owner_all);
  test::ScopedEnv agents("PATH", bin.string());
  base::Answer a = h.call("vado_terminal_start", base::json{{"sessionId", "T::pane-1"}, {"tool", "claude"},
                                                                {"cols", 80}, {"rows", 24}});
  EXPECT_EQ(a.error.find("mcp spawn for"), std::string::npos) << a.error;
  auto& servers = h.state().pane_servers;
  ASSERT_EQ(servers.count("T::pane-1"), 1u);
  const std::string url = servers.at("T::pane-1").endpoint.url;
  const uint16_t port = servers.at("T::pane-1").endpoint.port;
  EXPECT_EQ(read_text(h.sandbox().runtime() / "tasven-cli" / "panes" / "T__pane-1" / "claude-mcp.json"),
            claude_mcp_config_text(url));
  const int served = test::connect_loopback_raw(port, 5);
  EXPECT_GE(served, 0) << "the pane's server does not listen";
  if (served >= 0) ::close(served);

  // Closed with its badge: the port refuses connections within 5 s, and mcp-status lists the
  // pane no more.
  EXPECT_TRUE(h.call("vado_terminal_kill", base::json{{"sessionId", "T::pane-1"}}).error.empty());
  auto refused = [port] {
    const int fd = test::connect_loopback_raw(port, 5);
    if (fd >= 0) ::close(fd);
    return fd < 0 && errno == ECONNREFUSED;
  };
  auto unlisted = [] {
    auto text = read_text(server::mcp_state_path());
    auto m = text ? server::parse_mcp_manifest(*text) : fail("no manifest");
    return m && m->panes.empty();
  };
  const auto closed = std::chrono::steady_clock::now();
  EXPECT_TRUE(test::wait_until([&] { return refused() && unlisted(); }, std::chrono::seconds(5)))
      << "port " << port << (refused() ? " refuses" : " still accepts") << " connections; the manifest "
      << (unlisted() ? "lists no pane" : "still lists the pane");
  std::cerr << "closed pane's server gone in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - closed).count()
            << " ms\n";
}

}  // namespace
}  // namespace tasven::mcp
