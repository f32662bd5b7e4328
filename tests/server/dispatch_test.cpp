// The command table and the dispatcher as the page sees them: which names are handled, how
// arguments are decoded and rejected, and that every handled call gets exactly one answer.
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <boost/asio/post.hpp>

#include "server/dispatcher.h"
#include "support/dispatch_harness.h"
#include "support/wait_until.h"
#include "terminal/spawn_session.h"

namespace tasven::server {

using namespace base;
namespace {

namespace fs = std::filesystem;

using test::AnsweredOn;
using test::DispatchHarness;

// A command with arguments that decode, and what it answers with them. `answer` null (and
// no `matches`) means the body is not built yet and answers "not implemented yet: <name>". Texts that
// start with "@/" are paths inside the test's sandbox.
struct CommandCase {
  std::string_view name;
  RunsOn runs_on;
  const char* valid_args;
  std::optional<Answer> answer = std::nullopt;
  // Keys that may be left out.
  std::set<std::string> optional_keys = {};
  // For answers that differ from run to run (a port, a time): checked in place of `answer`.
  std::function<bool(const Answer&)> matches = nullptr;
};

// {"url", "port", "pid", "started_at"} of a server on the loopback address.
bool is_endpoint(const ojson& e) {
  return e.is_object() && e.size() == 4 && e.contains("url") && e["url"].is_string() &&
         e["url"].get<std::string>().rfind("http://127.0.0.1:", 0) == 0 && e.contains("port") &&
         e["port"].is_number_unsigned() && e.contains("pid") && e.contains("started_at");
}

const ojson kMultiAgentReport = ojson::parse(R"({"ok":true,"warnings":[]})");

const std::string kMissing = "Invalid path: No such file or directory (os error 2)";

// The home row and the root are always there.
bool is_drive_list(const ojson& v) {
  bool home = false, root = false;
  for (const auto& d : v) {
    home |= d["kind"] == "home";
    root |= d["path"] == "/" && d["kind"] == "drive";
  }
  return v.is_array() && home && root;
}

const std::vector<CommandCase>& command_cases() {
  static const std::vector<CommandCase> cases = {
      {"pick_folder", Mode::Async, "{}", Answer::ok("/picked folder")},
      {"window_minimize", Mode::Sync, "{}", Answer::ok()},
      {"window_maximize", Mode::Sync, "{}", Answer::ok()},
      {"window_close", Mode::Sync, "{}", Answer::ok()},
      {"show_main_window", Mode::Sync, "{}", Answer::ok()},
      // Remote data with a protocol other than ssh or ws fails after decoding and starts nothing.
      {"vado_terminal_start", Mode::Async,
       R"({"sessionId":"s1","tool":"remote","toolData":"{\"protocol\":\"telnet\"}","cols":80,"rows":24,
           "themeMode":"dark","locale":"en","cwd":"@/"})",
       Answer::fail("Unsupported remote protocol: telnet"), {"tool", "toolData", "themeMode", "locale", "cwd"}},
      {"vado_terminal_input", Mode::Direct, R"({"sessionId":"s1","data":"ls\r"})",
       Answer::fail("No active terminal session for id: s1")},
      {"vado_terminal_raw_write", Mode::Direct, R"({"sessionId":"s1","data":"\u001b[A"})",
       Answer::fail("No active terminal session for id: s1")},
      {"vado_terminal_kill", Mode::Direct, R"({"sessionId":"s1"})", Answer::ok()},
      {"vado_terminal_resize", Mode::Direct, R"({"sessionId":"s1","cols":120,"rows":40})", Answer::ok()},
      {"vado_terminal_resume", Mode::Sync,
       R"({"sessionId":"s1","savedSessionId":"old","tool":"claude","sessionToken":"t","cols":80,"rows":24,
           "cwd":"@/"})",
       Answer::fail("Invalid session token format for tool 'claude'")},
      {"get_native_history", Mode::Async, "{}", Answer::ok(ojson::array())},
      {"read_native_session", Lane::SessionFiles, R"({"filePath":"@/missing.jsonl"})", Answer::fail(kMissing)},
      {"check_network_port", Mode::Async, R"({"host":"127.0.0.1","port":9})", std::nullopt, {},
       [](const Answer& a) { return !a.is_error && a.value.is_boolean(); }},
      {"check_tools_installed", Mode::Sync, "{}", std::nullopt, {},
       [](const Answer& a) { return !a.is_error && a.value.size() == 8 && a.value["terminal"] == true; }},
      {"start_fs_watcher", Mode::Sync, R"({"path":"@/tmp"})", Answer::ok()},
      {"stop_fs_watcher", Mode::Sync, "{}", Answer::ok()},
      {"save_clipboard_image", Mode::Sync, R"({"dataBase64":"","extension":"png"})", std::nullopt, {},
       [](const Answer& a) { return !a.is_error && a.value.get<std::string>().ends_with(".png"); }},
      {"list_drives", Mode::Sync, "{}", std::nullopt, {}, [](const Answer& a) { return is_drive_list(a.value); }},
      {"list_directory", Lane::Listings, R"({"path":"@/"})", std::nullopt, {},
       [](const Answer& a) { return !a.is_error && a.value.size() == 7 && a.value[0]["name"] == "bin" && a.value[6]["name"] == "tmp"; }},
      // xdg-open is a stand-in that exits at once (see the test).
      {"show_in_folder", Lane::FileManager, R"({"path":"@/missing"})", Answer::ok()},
      {"fs_delete", Mode::Sync, R"({"path":"@/missing"})", Answer::fail(kMissing)},
      {"fs_rename", Mode::Sync, R"({"path":"@/missing","newName":"other"})", Answer::fail(kMissing)},
      {"fs_paste", Mode::Async, R"({"action":"copy","srcPath":"@/missing","targetDir":"@/"})", Answer::fail(kMissing)},
      {"list_jsdos_bundles", Mode::Sync, "{}", std::nullopt, {}, [](const Answer& a) { return a.value.is_array(); }},
      {"read_jsdos_bundle", Mode::Sync, R"({"path":"@/missing.jsdos"})", std::nullopt, {},
       [](const Answer& a) { return a.is_error && a.error.starts_with("Bundle not found: /"); }},
      {"save_jsdos_bundle", Mode::Sync, R"({"name":"game.jsdos","data":[0,1,255]})", Answer::ok()},
      {"load_tasks", Lane::Tasks, "{}", Answer::ok("[]")},
      {"save_tasks", Lane::Tasks, R"({"data":"[]"})", Answer::ok()},
      // The sandbox has no session bus, so the Secret Service is out of reach.
      {"save_password", Mode::Sync, R"({"host":"h","username":"u","password":"p"})", std::nullopt, {},
       [](const Answer& a) { return a.is_error && !a.error.empty(); }},
      {"load_password", Mode::Sync, R"({"host":"h","username":"u"})", std::nullopt, {},
       [](const Answer& a) { return a.is_error && !a.error.empty(); }},
      {"delete_password", Mode::Sync, R"({"host":"h","username":"u"})", std::nullopt, {},
       [](const Answer& a) { return a.is_error && !a.error.empty(); }},
      // Refused before any opener starts.
      {"open_url", Mode::Sync, R"({"url":"-x"})", Answer::fail("Failed to open URL: the address starts with \"-\"")},
      {"check_skill_installed", Mode::Sync, R"({"name":"s"})", Answer::ok(false)},
      {"write_skill_file", Mode::Sync, R"({"relPath":"a/b.md","bytes":[104,105]})", Answer::ok()},
      {"check_pennox_report_exists", Mode::Sync, "{}", Answer::ok(false)},
      {"check_pennox_report_mtime", Mode::Sync, "{}", Answer::ok(0)},
      {"enable_multi_agent_mode", Mode::Async, R"({"workspace":"@/","tools":["claude","codex"]})",
       Answer::ok(kMultiAgentReport)},
      {"disable_multi_agent_mode", Mode::Sync, R"({"workspace":"@/"})", Answer::ok(kMultiAgentReport)},
      // Starts the real global server on a free port.
      {"start_hyper_agent_server", Mode::Async, "{}", std::nullopt, {},
       [](const Answer& a) { return !a.is_error && a.value.size() == 1 && is_endpoint(a.value["endpoint"]); }},
      // After the row above: the endpoint it started.
      {"get_hyper_agent_endpoint", Mode::Async, "{}", std::nullopt, {},
       [](const Answer& a) { return !a.is_error && is_endpoint(a.value); }},
      {"get_tool_config", Mode::Sync, R"({"tool":"claude"})",
       Answer::ok(ojson::parse(R"({"command":"","extra_args":[],"default_cwd":"","history_path":""})"))},
      {"get_all_tool_configs", Mode::Sync, "{}", Answer::ok(ojson::object())},
      {"set_tool_config", Mode::Sync, R"({"tool":"claude","entry":{"command":"claude","extra_args":["-v"]}})",
       Answer::ok()},
  };
  return cases;
}

// The case's arguments with "@/..." turned into paths below `root`.
json arguments_of(const CommandCase& c, const std::filesystem::path& root) {
  json args = json::parse(c.valid_args);
  for (auto& [key, value] : args.items())
    if (value.is_string() && value.get<std::string>().rfind("@/", 0) == 0)
      value = (root / value.get<std::string>().substr(2)).string();
  return args;
}

Answer expected_answer(const CommandCase& c) {
  return c.answer ? *c.answer : Answer::fail("not implemented yet: " + std::string(c.name));
}

AnsweredOn expected_thread(RunsOn r) {
  if (std::holds_alternative<Lane>(r)) return AnsweredOn::LongCommands;
  switch (std::get<Mode>(r)) {
    case Mode::Sync: return AnsweredOn::SerialWorker;
    case Mode::Async: return AnsweredOn::IoThread;
    case Mode::Direct: return AnsweredOn::Caller;
  }
  return AnsweredOn::OtherThread;
}

TEST(CommandTable, HoldsTheCommandsInMatchingOrderWithTheirModes) {
  const auto& table = command_table();
  const auto& cases = command_cases();
  ASSERT_EQ(table.size(), 44u);
  ASSERT_EQ(cases.size(), table.size());
  int async_count = 0;
  for (size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(table[i].name, cases[i].name) << "row " << i + 1;
    EXPECT_TRUE(table[i].runs_on == cases[i].runs_on);
    // A row must carry the body of its own mode, or dispatching it would call an empty function.
    const bool is_async = cases[i].runs_on == RunsOn(Mode::Async);
    EXPECT_EQ(static_cast<bool>(table[i].sync), !is_async);
    EXPECT_EQ(static_cast<bool>(table[i].async), is_async);
    async_count += is_async;
  }
  EXPECT_EQ(async_count, 8);
}

TEST(Dispatch, EveryCommandWithValidArgumentsAnswersOnceFromItsOwnThread) {
  DispatchHarness h;
  test::ScopedEnv no_openclaw("OPENCLAW_CONFIG_PATH", std::nullopt);  // the global server registers there
  h.app().answer_picks_with("/picked folder");
  // show_in_folder reaches no real file manager: no session bus, and an xdg-open that exits.
  test::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
  fs::create_directories(h.sandbox().root() / "bin");
  test::write_text(h.sandbox().root() / "bin" / "xdg-open", "#!/bin/sh\nexit 0\n");
  fs::permissions(h.sandbox().root() / "bin" / "xdg-open", fs::perms::owner_all);
  test::ScopedEnv path("PATH", (h.sandbox().root() / "bin").string() + ":/usr/bin:/bin");
  for (const auto& c : command_cases()) {
    SCOPED_TRACE(c.name);
    auto p = h.start(std::string(c.name), arguments_of(c, h.sandbox().root()));
    ASSERT_TRUE(p->handled());
    if (c.matches) {
      Answer a = p->wait();
      EXPECT_TRUE(c.matches(a)) << ::testing::PrintToString(a);
    } else {
      EXPECT_EQ(p->wait(), expected_answer(c));
    }
    EXPECT_EQ(p->answered_on(), expected_thread(c.runs_on));
  }
  h.finish();  // checks that no call got a second answer
}

TEST(Dispatch, EachMissingRequiredKeyIsRejectedNamingTheCommandAndTheKey) {
  DispatchHarness h;
  int checked = 0;
  for (const auto& c : command_cases()) {
    json args = arguments_of(c, h.sandbox().root());
    for (const auto& [key, value] : args.items()) {
      if (c.optional_keys.count(key)) continue;
      SCOPED_TRACE(std::string(c.name) + " without " + key);
      json without = args;
      without.erase(key);
      auto p = h.start(std::string(c.name), without);
      Answer a = p->wait();
      ASSERT_TRUE(a.is_error) << ::testing::PrintToString(a);
      EXPECT_NE(a.error.find("`" + std::string(c.name) + "`"), std::string::npos) << a.error;
      EXPECT_NE(a.error.find("missing required key " + key), std::string::npos) << a.error;
      // Argument errors of asynchronous commands are answered from inside their task.
      EXPECT_EQ(p->answered_on(), expected_thread(c.runs_on));
      ++checked;
    }
  }
  EXPECT_EQ(checked, 53);  // every required key of the table
}

// Decoding of each argument type, as the page sees it. Each rejection must name the
// command and the key, and carry `detail`; an accepted call reaches its body.
struct ArgCase {
  const char* name;
  const char* command;
  const char* args;
  const char* detail = nullptr;  // null: the arguments decode
};

class ArgumentDecoding : public ::testing::TestWithParam<ArgCase> {};

TEST_P(ArgumentDecoding, RejectsOrPassesToTheBody) {
  const ArgCase& c = GetParam();
  DispatchHarness h;
  Answer a = h.call(c.command, json::parse(c.args));
  if (!c.detail) {
    // The arguments reached the body: whatever it answers, it is no argument error.
    EXPECT_EQ(a.error.find("for command `"), std::string::npos) << a.error;
    return;
  }
  ASSERT_TRUE(a.is_error) << ::testing::PrintToString(a);
  EXPECT_NE(a.error.find(std::string("for command `") + c.command + "`"), std::string::npos) << a.error;
  EXPECT_NE(a.error.find(c.detail), std::string::npos) << a.error;
}

const ArgCase kArgCases[] = {
    // 16-bit unsigned
    {"u16_zero", "vado_terminal_resize", R"({"sessionId":"s","cols":0,"rows":0})"},
    {"u16_max", "vado_terminal_resize", R"({"sessionId":"s","cols":65535,"rows":65535})"},
    {"u16_too_big", "vado_terminal_resize", R"({"sessionId":"s","cols":70000,"rows":1})",
     "`cols` for command `vado_terminal_resize`: invalid value: integer `70000`, expected u16"},
    {"u16_negative", "vado_terminal_resize", R"({"sessionId":"s","cols":1,"rows":-1})",
     "`rows` for command `vado_terminal_resize`: invalid value: integer `-1`, expected u16"},
    {"u16_fraction", "vado_terminal_resize", R"({"sessionId":"s","cols":3.5,"rows":1})",
     "`cols` for command `vado_terminal_resize`: invalid type: floating point `3.5`, expected u16"},
    {"u16_string", "vado_terminal_resize", R"({"sessionId":"s","cols":"5","rows":1})",
     R"(`cols` for command `vado_terminal_resize`: invalid type: string "5", expected u16)"},
    {"u16_huge", "check_network_port", R"({"host":"h","port":18446744073709551615})", "`port`"},
    // bytes
    {"bytes_max", "save_jsdos_bundle", R"({"name":"n.jsdos","data":[255]})"},
    {"bytes_empty", "save_jsdos_bundle", R"({"name":"n.jsdos","data":[]})"},
    {"bytes_256", "save_jsdos_bundle", R"({"name":"n","data":[1,256]})", "`data`"},
    {"bytes_negative", "save_jsdos_bundle", R"({"name":"n","data":[-1]})", "`data`"},
    {"bytes_text_item", "save_jsdos_bundle", R"({"name":"n","data":["a"]})", "`data`"},
    {"bytes_string", "save_jsdos_bundle", R"({"name":"n","data":"abc"})",
     R"(`data` for command `save_jsdos_bundle`: invalid type: string "abc", expected a sequence)"},
    // text and optional text
    {"text_number", "vado_terminal_input", R"({"sessionId":"s","data":5})",
     "`data` for command `vado_terminal_input`: invalid type: integer `5`, expected a string"},
    {"text_null", "vado_terminal_kill", R"({"sessionId":null})", "`sessionId`"},
    {"optional_absent", "vado_terminal_start", R"({"sessionId":"s","cols":80,"rows":24})"},
    {"optional_null", "vado_terminal_start",
     R"({"sessionId":"s","cols":80,"rows":24,"tool":null,"toolData":null,"themeMode":null,"locale":null,"cwd":null})"},
    {"optional_number", "vado_terminal_start", R"({"sessionId":"s","cols":80,"rows":24,"locale":7})",
     "`locale` for command `vado_terminal_start`: invalid type: integer `7`, expected a string"},
    // list of text
    {"list_item_number", "enable_multi_agent_mode", R"({"workspace":"w","tools":["a",1]})", "`tools`"},
    {"list_as_string", "enable_multi_agent_mode", R"({"workspace":"w","tools":"a"})", "`tools`"},
    // ToolConfigEntry (field-level decoding is covered in args_test.cpp)
    {"entry_empty", "set_tool_config", R"({"tool":"t","entry":{}})"},
    {"entry_null_field", "set_tool_config", R"({"tool":"t","entry":{"command":null}})", "`entry`"},
    {"entry_not_object", "set_tool_config", R"({"tool":"t","entry":"claude"})", "`entry`"},
    // Keys the command does not use, and keys that differ only in case, are ignored.
    {"extra_keys", "vado_terminal_kill", R"({"sessionId":"s","sessionid":5,"unused":[1,2]})"},
    // An argument object that is not an object has no keys at all.
    {"args_not_object", "vado_terminal_kill", R"([1,2])", "missing required key sessionId"},
};

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentDecoding, ::testing::ValuesIn(kArgCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Dispatch, RawBytesInPlaceOfArgumentsAreRejectedOnlyWhereArgumentsAreRead) {
  DispatchHarness h;
  RawBytes raw{{1, 2, 3}};
  Answer a = h.call("vado_terminal_input", raw);
  ASSERT_TRUE(a.is_error);
  EXPECT_NE(a.error.find("`vado_terminal_input`"), std::string::npos) << a.error;
  EXPECT_NE(a.error.find("raw bytes"), std::string::npos) << a.error;
  // An asynchronous command rejects from its task just the same.
  Answer b = h.call("check_network_port", raw);
  ASSERT_TRUE(b.is_error);
  EXPECT_NE(b.error.find("raw bytes"), std::string::npos) << b.error;
  // A command without arguments never looks at the payload.
  EXPECT_FALSE(h.call("list_drives", raw).is_error);
}

TEST(Dispatch, NamesOutsideTheTableAreNotHandledAndNotAnswered) {
  DispatchHarness h;
  // `get_git_status` is in the page's wrapper table but has no command here.
  for (const char* name : {"get_git_status", "Window_minimize", "PICK_FOLDER", "pick_folder ", "", "plugin:app|x"}) {
    SCOPED_TRACE(name);
    auto p = h.start(name);
    EXPECT_FALSE(p->handled());
    EXPECT_EQ(p->answer_count(), 0u);
  }
  EXPECT_TRUE(h.main_window()->calls().empty());
  h.finish();  // and still no answer once everything has stopped
}

TEST(Dispatch, CallsWithoutTheShellValuesTheyNeedAreRejected) {
  struct Case {
    const char* command;
    bool window;
    bool app;
  };
  for (const Case& c : {Case{"window_minimize", false, true}, Case{"window_maximize", false, true},
                        Case{"window_close", false, true}, Case{"window_close", true, false},
                        Case{"show_main_window", true, false}, Case{"pick_folder", true, false}}) {
    SCOPED_TRACE(std::string(c.command) + (c.window ? "" : " without window") + (c.app ? "" : " without app"));
    DispatchHarness h;
    if (!c.window) h.calling_window = nullptr;
    if (!c.app) h.calling_app = nullptr;
    Answer a = h.call(c.command);
    ASSERT_TRUE(a.is_error);
    EXPECT_NE(a.error.find(c.command), std::string::npos) << a.error;
    EXPECT_TRUE(h.app().exit_requests().empty());
  }
}

TEST(Dispatch, AsynchronousCallsRunConcurrentlyAndEachGetsItsOwnAnswer) {
  DispatchHarness h;
  h.app().hold_picks();
  // The second call starts once the first has opened its dialog, so dialog 0 is the first's.
  auto first = h.start("pick_folder");
  ASSERT_TRUE(h.app().wait_for_held_picks(1, test::kAnswerDeadline)) << h.describe_fakes();
  auto second = h.start("pick_folder");
  ASSERT_TRUE(h.app().wait_for_held_picks(2, test::kAnswerDeadline)) << h.describe_fakes();
  // Both dialogs are open at once; synchronous commands still run meanwhile.
  EXPECT_EQ(h.call("show_main_window"), Answer::ok());
  EXPECT_EQ(h.call("get_hyper_agent_endpoint"), Answer::ok());
  EXPECT_EQ(first->answer_count(), 0u);
  EXPECT_EQ(second->answer_count(), 0u);

  // The later dialog closes first; only the call that opened it answers.
  h.app().finish_pick(1, "/second");
  EXPECT_EQ(second->wait(), Answer::ok("/second"));
  EXPECT_EQ(first->answer_count(), 0u);
  h.app().finish_pick(0, std::nullopt);
  EXPECT_EQ(first->wait(), Answer::fail("cancelled"));
}

TEST(Dispatch, TwoQuickAsynchronousCallsOfTheSameCommandBothAnswer) {
  DispatchHarness h({.io_threads = 4});
  test::ScopedEnv no_openclaw("OPENCLAW_CONFIG_PATH", std::nullopt);
  auto a = h.start("start_hyper_agent_server");
  auto b = h.start("start_hyper_agent_server");
  EXPECT_EQ(a->wait(), b->wait());
}

TEST(Dispatch, ACommandThatEndsWithoutAnswerStillAnswersOnce) {
  // A folder dialog that the shell drops without calling back must not leave the page
  // waiting forever.
  DispatchHarness h;
  h.app().hold_picks();
  auto p = h.start("pick_folder");
  ASSERT_TRUE(h.app().wait_for_held_picks(1, test::kAnswerDeadline));
  h.finish();
  ASSERT_EQ(p->answer_count(), 1u);
  EXPECT_TRUE(p->peek()->is_error);
}

// The joined output a session has kept so far.
std::string kept_output(AppState& state, const std::string& id) {
  std::shared_ptr<terminal::TerminalSession> session;
  if (auto sessions = state.session_map->lock()) {
    auto it = (*sessions)->find(id);
    if (it != (*sessions)->end()) session = it->second;
  }
  std::string text;
  if (session)
    if (auto buffer = session->output_buffer->lock())
      for (const auto& e : (*buffer)->entries) text += e;
  return text;
}

// Keys to a pane whose program had stopped reading held the serial worker for up to two
// seconds each, and every other synchronous command (keys to other panes included) waited
// behind them.
TEST(Dispatch, InputToAPaneThatDoesNotReadHoldsUpNoOtherCommand) {
  DispatchHarness h;
  const auto spawn = [&](const std::string& id, std::vector<std::string> argv) {
    terminal::SpawnRequest r{id, argv[0], {argv.begin() + 1, argv.end()}, h.sandbox().tmp().string(), 80, 24};
    return terminal::spawn_pty_session(h.calling_app, h.state(), h.state().session_map, r);
  };
  ASSERT_TRUE(spawn("stuck", {"/bin/sh", "-c", "stty raw -echo; echo ready; exec sleep 300"}));
  ASSERT_TRUE(spawn("reader", {"/bin/sh", "-c", "stty raw -echo; echo ready; exec cat"}));
  for (const char* id : {"stuck", "reader"})
    ASSERT_TRUE(test::wait_until([&] { return kept_output(h.state(), id).find("ready") != std::string::npos; },
                                 test::kAnswerDeadline));

  std::vector<std::shared_ptr<test::PendingCall>> stuck;
  for (int i = 0; i < 3; ++i)
    stuck.push_back(h.start("vado_terminal_raw_write", json{{"sessionId", "stuck"}, {"data", std::string(1 << 20, 'x')}}));
  EXPECT_EQ(h.call("vado_terminal_input", json{{"sessionId", "reader"}, {"data", "key"}}), Answer::ok());
  EXPECT_FALSE(h.call("list_directory", json{{"path", h.sandbox().root().string()}}).is_error);
  for (const auto& p : stuck) EXPECT_EQ(p->answer_count(), 0u) << "answered before the stuck pane's deadline";
  EXPECT_TRUE(test::wait_until([&] { return kept_output(h.state(), "reader").find("key") != std::string::npos; },
                               test::kAnswerDeadline));

  for (const auto& p : stuck) {
    Answer a = p->wait();
    ASSERT_TRUE(a.is_error);
    EXPECT_EQ(a.error.rfind("Write failed: timed out after 2000 ms", 0), 0u) << a.error;
  }
  for (const char* id : {"stuck", "reader"}) EXPECT_EQ(h.call("vado_terminal_kill", json{{"sessionId", id}}), Answer::ok());
}

// A paste ran on the serial worker: a copy of a few gigabytes held every keystroke and
// listing until it ended.
TEST(Dispatch, ALongPasteHoldsUpNoSynchronousCommand) {
  DispatchHarness h;
  const fs::path src = h.sandbox().root() / "from", target = h.sandbox().root() / "to";
  fs::create_directories(src);
  fs::create_directories(target);
  constexpr uintmax_t kSize = uintmax_t{1} << 30;
  std::ofstream(src / "big.bin").close();
  fs::resize_file(src / "big.bin", kSize);  // sparse: the copy writes it out, the source takes no space

  auto paste = h.start("fs_paste", json{{"action", "copy"}, {"srcPath", (src / "big.bin").string()},
                                        {"targetDir", target.string()}});
  EXPECT_EQ(h.call("vado_terminal_input", json{{"sessionId", "none"}, {"data", "k"}}),
            Answer::fail("No active terminal session for id: none"));
  EXPECT_FALSE(h.call("list_directory", json{{"path", target.string()}}).is_error);
  EXPECT_EQ(paste->answer_count(), 0u) << "the synchronous commands waited for the copy";

  EXPECT_EQ(paste->wait(std::chrono::seconds(120)), Answer::ok());
  EXPECT_EQ(paste->answered_on(), test::AnsweredOn::IoThread);
  EXPECT_EQ(fs::file_size(target / "big.bin"), kSize);
  fs::remove(target / "big.bin");
}


// Holds the serial worker with a job of its own until released (also on a failed assertion,
// so the harness can stop its runtime). Declared after the harness: released first.
class HeldSerialWorker {
 public:
  explicit HeldSerialWorker(base::Runtime& rt) {
    asio::post(rt.serial(), [this] {
      std::unique_lock l(m_);
      held_ = true;
      cv_.notify_all();
      cv_.wait(l, [&] { return released_; });
    });
    std::unique_lock l(m_);
    cv_.wait(l, [&] { return held_; });
  }
  ~HeldSerialWorker() { release(); }
  void release() {
    std::lock_guard l(m_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool held_ = false, released_ = false;
};

// A listing of 200,000 entries, a 300 MB session file or a bus that does not answer held the
// serial worker for seconds, and every key into every pane waited behind it.
TEST(Dispatch, KeysAndLongCommandsDoNotWaitForTheSerialWorker) {
  DispatchHarness h;
  terminal::SpawnRequest r{"reader", "/bin/sh", {"-c", "stty raw -echo; echo ready; exec cat"},
                           h.sandbox().tmp().string(), 80, 24};
  ASSERT_TRUE(terminal::spawn_pty_session(h.calling_app, h.state(), h.state().session_map, r));
  ASSERT_TRUE(test::wait_until([&] { return kept_output(h.state(), "reader").find("ready") != std::string::npos; },
                               test::kAnswerDeadline));
  const std::string root = h.sandbox().root().string();

  HeldSerialWorker held(h.runtime());
  // Queued behind the held worker: it proves the worker stays held while the rest answers.
  auto queued = h.start("check_pennox_report_exists");

  EXPECT_EQ(h.call("vado_terminal_input", json{{"sessionId", "reader"}, {"data", "typed"}}), Answer::ok());
  EXPECT_EQ(h.call("vado_terminal_raw_write", json{{"sessionId", "reader"}, {"data", "-raw"}}), Answer::ok());
  EXPECT_EQ(h.call("vado_terminal_resize", json{{"sessionId", "reader"}, {"cols", 100}, {"rows", 30}}), Answer::ok());
  EXPECT_TRUE(test::wait_until(
      [&] { return kept_output(h.state(), "reader").find("typed-raw") != std::string::npos; }, test::kAnswerDeadline));

  struct Long {
    const char* name;
    json args;
    bool fails;
  };
  for (const Long& c : {Long{"list_directory", json{{"path", root}}, false},
                        Long{"read_native_session", json{{"filePath", root + "/missing.jsonl"}}, true},
                        Long{"save_tasks", json{{"data", "[1]"}}, false}, Long{"load_tasks", json::object(), false},
                        Long{"show_in_folder", json{{"path", root + "/missing/a.txt"}}, true}}) {
    SCOPED_TRACE(c.name);
    Answer a = h.call(c.name, c.args);
    EXPECT_EQ(a.is_error, c.fails) << ::testing::PrintToString(a);
  }
  EXPECT_EQ(queued->answer_count(), 0u) << "the serial worker was not held";

  held.release();
  EXPECT_EQ(queued->wait(), Answer::ok(false));
  EXPECT_EQ(h.call("vado_terminal_kill", json{{"sessionId", "reader"}}), Answer::ok());
}

// The task board saves and then loads without waiting in between; each load must see the
// list saved before it, however long the save takes.
TEST(Dispatch, TaskLoadsSeeTheSavesAskedBeforeThem) {
  DispatchHarness h;
  const auto list = [](char fill) { return "[\"" + std::string(8 << 20, fill) + "\"]"; };
  std::vector<std::pair<std::shared_ptr<test::PendingCall>, std::string>> loads;
  for (char fill : {'a', 'b', 'c'}) {
    h.start("save_tasks", json{{"data", list(fill)}});
    loads.emplace_back(h.start("load_tasks"), list(fill));
  }
  for (auto& [load, saved] : loads) {
    Answer a = load->wait(std::chrono::seconds(60));
    ASSERT_FALSE(a.is_error) << a.error;
    EXPECT_TRUE(a.value == saved) << "a load saw " << a.value.get<std::string>().substr(0, 8);
  }
}

}  // namespace
}  // namespace tasven::server
