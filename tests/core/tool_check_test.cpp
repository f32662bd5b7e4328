// Tool detection: a search of PATH for each agent's program, as a shell would find it.
#include "core/tool_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/dispatch_harness.h"
#include "support/temp_env.h"

namespace tasven::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void make_file(const fs::path& p, mode_t mode) {
  test::write_text(p, "#!/bin/sh\n");
  ::chmod(p.c_str(), mode);
}

TEST(ToolCheck, FindsOnlyExecutableFilesOnThePathInTableOrder) {
  test::TempSandbox sandbox;
  fs::path first = sandbox.root() / "bin1", second = sandbox.root() / "bin2";
  fs::create_directories(first);
  fs::create_directories(second);
  make_file(first / "claude", 0755);
  make_file(second / "codex", 0700);      // found in a later folder
  make_file(first / "qwen", 0644);        // not executable
  fs::create_directories(first / "gemini");  // a folder of that name
  fs::create_symlink(first / "claude", second / "openclaw");  // a link to a program counts
  fs::create_symlink(first / "missing", first / "hermes");    // a dangling link does not

  auto result = check_tools_installed(first.string() + ":" + second.string());
  std::vector<std::pair<std::string, bool>> expected = {
      {"claude", true}, {"qwen", false},  {"hermes", false},  {"opencode", false},
      {"codex", true},  {"gemini", false}, {"openclaw", true}, {"terminal", true},
  };
  EXPECT_EQ(result, expected);
  // An empty PATH means the current folder, as it does for the shell; no tool lives there.
  for (const auto& [key, installed] : check_tools_installed("")) {
    if (key != "terminal") {
      EXPECT_FALSE(installed) << key;
    }
  }
}

TEST(ToolCheck, TheCommandAnswersEightMembersFromTheProgramsPath) {
  test::DispatchHarness h;
  fs::path bin = h.sandbox().root() / "bin";
  fs::create_directories(bin);
  make_file(bin / "gemini", 0755);
  test::ScopedEnv path("PATH", bin.string());
  base::Answer a = h.call("check_tools_installed");
  ASSERT_FALSE(a.is_error) << a.error;
  EXPECT_EQ(json::parse(a.value.dump()),
            json::parse(R"({"claude":false,"qwen":false,"hermes":false,"opencode":false,"codex":false,
                            "gemini":true,"openclaw":false,"terminal":true})"));
}

}  // namespace
}  // namespace tasven::core
