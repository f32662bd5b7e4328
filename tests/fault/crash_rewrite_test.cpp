// A crash in the middle of a save: the program is killed (SIGKILL, nothing runs after it)
// at random moments while it rewrites one of its files, over and over. Every time, the file
// must hold one of the two contents it alternates between, whole: never nothing, never a
// part of one, never a mix.
//
// The rewriter (tests/fixtures_src/rewriter.cpp) is the program's own code in a loop. The
// number of kills per file is TASVEN_CRASH_ROUNDS (default 200).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "fixtures_src/rewriter_contents.h"
#include "hook_installer/hook_installer.h"
#include "util/file_text.h"
#include "base/tool_config_store.h"
#include "support/temp_env.h"

extern char** environ;

namespace tasven::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

int rounds() {
  const char* v = std::getenv("TASVEN_CRASH_ROUNDS");
  return v && std::atoi(v) > 0 ? std::atoi(v) : 200;
}

// What a look at the file found: which of the two contents, or what is wrong.
struct Found {
  int which = -1;
  std::string problem;
};

Found one_of(const std::string& text, const std::string& first, const std::string& second) {
  if (text == first) return {0, ""};
  if (text == second) return {1, ""};
  return {-1, "neither content (" + std::to_string(text.size()) + " bytes, the two have " +
                  std::to_string(first.size()) + " and " + std::to_string(second.size()) + ")"};
}

// Changes whenever the file is replaced or written.
std::pair<ino_t, int64_t> version_of(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return {0, 0};
  return {st.st_ino, int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::vector<fs::path> temp_files_in(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name.find(".tmp") != std::string::npos || name.find("tasven-tmp") != std::string::npos)
      found.push_back(e.path());
  }
  return found;
}

// Sets the files' times back by two minutes, as if the kills had been long ago.
void age(const std::vector<fs::path>& files) {
  const timespec back[2] = {{::time(nullptr) - 120, 0}, {::time(nullptr) - 120, 0}};
  for (const fs::path& f : files) ::utimensat(AT_FDCWD, f.c_str(), back, AT_SYMLINK_NOFOLLOW);
}

struct Target {
  std::string name;
  std::vector<std::string> args;  // for the rewriter
  fs::path file;                  // the file it rewrites
  std::function<Found(const std::string&)> look;
  // Other files the same rewrite touches, each checked to be whole too.
  std::vector<std::pair<fs::path, std::function<bool(const std::string&)>>> others;
};

class CrashDuringRewrite : public ::testing::TestWithParam<std::string> {
 protected:
  Target target() {
    const fs::path dir = sandbox.home() / ".tasven-cli";
    fs::create_directories(dir);
    const std::string& kind = GetParam();
    if (kind == "tasks") {
      const fs::path file = dir / "tasks.json";
      return {kind, {"tasks", file.string()}, file, [](const std::string& text) {
                return one_of(text, rewriter::task_list(0), rewriter::task_list(1));
              }};
    }
    if (kind == "tools") {
      const fs::path file = dir / "tools.json";
      return {kind, {"tools", file.string()}, file, [](const std::string& text) {
                return one_of(text, base::serialize_tool_configs({{"codex", rewriter::tool_entry(0)}}),
                              base::serialize_tool_configs({{"codex", rewriter::tool_entry(1)}}));
              }};
    }
    if (kind == "openclaw") {
      const fs::path file = sandbox.home() / ".openclaw" / "openclaw.json";
      fs::create_directories(file.parent_path());
      // The user's own settings, which every rewrite must keep.
      const json mine = {{"agents", {{"notes", std::string(200000, 'n')}}}, {"commands", {{"native", true}}}};
      write_text(file, mine.dump(2));
      return {kind, {"openclaw", file.string()}, file, [mine](const std::string& text) -> Found {
                json doc = json::parse(text, nullptr, false);
                if (doc.is_discarded()) return {-1, "not JSON (" + std::to_string(text.size()) + " bytes)"};
                if (text != util::pretty_json(doc)) return {-1, "not as the program writes it"};
                if (doc["agents"] != mine["agents"] || doc["commands"]["native"] != true)
                  return {-1, "the user's settings are gone"};
                const json url = doc["mcp"]["servers"]["tasven-cli"]["url"];
                for (int i : {0, 1})
                  if (url == rewriter::openclaw_url(i)) return {i, ""};
                return {-1, "no server entry of ours: " + url.dump()};
              }};
    }
    // claude: two homes share one .claude folder, so settings.json alternates between the
    // two homes' script paths.
    const fs::path home1 = sandbox.home(), home2 = sandbox.root() / "home2";
    const fs::path claude = home1 / ".claude";
    fs::create_directories(claude);
    fs::create_directories(home2);
    fs::create_directory_symlink(claude, home2 / ".claude");
    const json others = {{"type", "command"}, {"command", "other-tool --report"}};
    const json settings = {{"theme", "dark"},
                           {"notes", std::string(200000, 's')},
                           {"hooks", {{"Stop", json::array({{{"hooks", json::array({others})}}})}}}};
    write_text(claude / "settings.json", settings.dump(2));
    nlohmann::ordered_json local = {{"permissions", {{"allow", json::array({"Bash(ls)"})}}},
                                    {"hooks", nlohmann::ordered_json::object()}};
    hooks::register_hooks(local, "python3 '/old/place/tasven-cli-hook.py'");
    const std::string local_before = local.dump(2);
    nlohmann::ordered_json local_cleaned = local;
    hooks::remove_own_hooks(local_cleaned);
    const std::string local_after = util::pretty_json(local_cleaned);
    write_text(claude / "settings.local.json", local_before);
    const std::string command1 = hooks::hook_command(hooks::hook_script_path(home1));
    const std::string command2 = hooks::hook_command(hooks::hook_script_path(home2));
    return {"claude",
            {"claude", home1.string(), home2.string()},
            claude / "settings.json",
            [=](const std::string& text) -> Found {
              json doc = json::parse(text, nullptr, false);
              if (doc.is_discarded()) return {-1, "not JSON (" + std::to_string(text.size()) + " bytes)"};
              if (doc["theme"] != "dark" || doc["notes"] != settings["notes"] ||
                  doc["hooks"]["Stop"][0]["hooks"][0] != others)
                return {-1, "the user's settings are gone"};
              for (int i : {0, 1}) {
                auto expected = nlohmann::ordered_json::parse(settings.dump());
                hooks::register_hooks(expected, i == 0 ? command1 : command2);
                if (text == util::pretty_json(expected)) return {i, ""};
              }
              return {-1, "hooks registered for neither home"};
            },
            {{claude / "settings.local.json",
              [=](const std::string& text) { return text == local_before || text == local_after; }}}};
  }

  pid_t start_rewriter(const Target& t, int first) {
    std::vector<std::string> args = {TASVEN_REWRITER};
    args.insert(args.end(), t.args.begin(), t.args.end());
    args.push_back(std::to_string(first));
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }

  fs::path err_file() const { return sandbox.tmp() / "rewriter.err"; }

  // Kills the rewriter; gives what it wrote on its standard error.
  std::string stop(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (WIFEXITED(status)) return "the rewriter ended by itself: " + read_text(err_file()).value_or("");
    return read_text(err_file()).value_or("");
  }

  // How long the rewriter takes from its start to the end of its second write on this
  // machine: the kills below land anywhere in that span (start-up, first write, second).
  std::chrono::microseconds span_of_two_writes(const Target& t) {
    const auto started = std::chrono::steady_clock::now();
    pid_t pid = start_rewriter(t, 0);
    if (pid < 0) return {};
    int changes = 0;
    for (auto seen = version_of(t.file); changes < 2 && std::chrono::steady_clock::now() - started < 30s;) {
      std::this_thread::sleep_for(50us);
      if (auto now = version_of(t.file); now != seen) {
        seen = now;
        ++changes;
      }
    }
    const auto span = std::chrono::steady_clock::now() - started;
    if (!stop(pid).empty() || changes < 2) return {};
    return std::chrono::duration_cast<std::chrono::microseconds>(span);
  }

  TempSandbox sandbox;
};

TEST_P(CrashDuringRewrite, LeavesTheOldOrTheNewFileWholeEveryTime) {
  const Target t = target();
  // The shortest of three: one slow flush to disk must not stretch every later wait.
  auto span = span_of_two_writes(t);
  ASSERT_GT(span.count(), 0) << "the rewriter does not run: " << read_text(err_file()).value_or("");
  for (int i = 0; i < 2; ++i)
    if (auto again = span_of_two_writes(t); again.count() > 0) span = std::min(span, again);
  auto text = read_text(t.file);
  ASSERT_TRUE(text);
  int on_disk = t.look(*text).which;
  ASSERT_GE(on_disk, 0);

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int64_t> moment(0, span.count());
  int kept = 0, replaced = 0;
  size_t temp_left = 0;
  size_t temps_before = temp_files_in(t.file.parent_path()).size();
  const int n = rounds();
  for (int round = 0; round < n; ++round) {
    SCOPED_TRACE("kill " + std::to_string(round + 1) + " (seed " + std::to_string(seed) + ")");
    // Each run first writes the content that is not on disk: the old file is the one
    // there, the new one the other.
    pid_t pid = start_rewriter(t, 1 - on_disk);
    ASSERT_GT(pid, 0);
    std::this_thread::sleep_for(std::chrono::microseconds(moment(rng)));
    ASSERT_EQ(stop(pid), "");
    text = read_text(t.file);
    ASSERT_TRUE(text) << "the file is gone";
    Found found = t.look(*text);
    ASSERT_GE(found.which, 0) << found.problem;
    (found.which == on_disk ? kept : replaced)++;
    on_disk = found.which;
    for (const auto& [file, whole] : t.others) {
      auto other = read_text(file);
      ASSERT_TRUE(other && whole(*other)) << file << " is not whole";
    }
    // Every temporary file has a name of its own, so what a kill leaves stays beside the
    // file until a later save finds it a minute old.
    const size_t temps_now = temp_files_in(t.file.parent_path()).size();
    temp_left += temps_now > temps_before ? temps_now - temps_before : 0;
    temps_before = temps_now;
  }
  // The kills' leftovers, once a minute old, go with the next save that completes: crashes
  // cannot pile files up beside the store. The run below is itself killed after its second
  // write, which may leave one more.
  const size_t piled = temp_files_in(t.file.parent_path()).size();
  age(temp_files_in(t.file.parent_path()));
  ASSERT_GT(span_of_two_writes(t).count(), 0) << read_text(err_file()).value_or("");
  size_t after_cleanup = 0;
  for (const fs::path& left : temp_files_in(t.file.parent_path()))
    after_cleanup += left.filename().string().starts_with(t.file.filename().string() + ".");
  EXPECT_LE(after_cleanup, 1u);
  std::printf(
      "%s: %d kills within %.0f ms of the start (start-up and two writes); the file was left as it was %d times "
      "and replaced %d times; a kill left a temporary file beside it %zu times; %zu were there after the last "
      "kill, %zu of its own after a save a minute later\n",
      t.name.c_str(), n, span.count() / 1000.0, kept, replaced, temp_left, piled, after_cleanup);
}

INSTANTIATE_TEST_SUITE_P(Files, CrashDuringRewrite, ::testing::Values("tasks", "tools", "openclaw", "claude"),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace tasven::test
