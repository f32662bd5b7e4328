// Opening links from the page. Links in terminal output come from agents, so what may reach
// the desktop's opener is limited; what does reach it arrives as one argument, and the call
// neither waits for the opener nor leaves it behind as a zombie.
#include "core/open_url.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "support/dispatch_harness.h"
#include "support/temp_env.h"

namespace tasven::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using base::Answer;

// `xdg-open` that writes each argument, NUL-terminated, and its process id, then waits until
// the test creates the release file.
class FakeOpener {
 public:
  // The fake folder stands first in PATH, so its xdg-open is found before an installed one; the
  // usual folders stay because the script itself needs mv and sleep. PATH is changed for as long
  // as this object lives.
  explicit FakeOpener(const fs::path& root)
      : dir_(root / "opener-bin"), calls_(root / "opener-calls"), release_(root / "release"),
        path_("PATH", dir_.string() + ":/usr/bin:/bin") {
    fs::create_directories(dir_);
    fs::create_directories(calls_);
    // The script writes to <pid>.args and then renames it to <pid>. A rename within one folder is
    // atomic, so a name without a dot always holds a complete record. The waiting loop also ends
    // when the calls folder disappears, so a removed sandbox leaves no script running.
    test::write_text(dir_ / "xdg-open",
                     "#!/bin/sh\n"
                     "out=\"" + calls_.string() + "/$$\"\n"
                     "printf '%s\\0' \"$@\" > \"$out.args\"\n"
                     "mv \"$out.args\" \"$out\"\n"
                     "while [ ! -e \"" + release_.string() + "\" ] && [ -d \"" + calls_.string() +
                         "\" ]; do sleep 0.05; done\n");
    ::chmod((dir_ / "xdg-open").c_str(), 0755);
  }

  // Waits for the next finished record: the opener's pid and its arguments.
  std::optional<std::pair<int, std::vector<std::string>>> wait_for_call() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& e : fs::directory_iterator(calls_)) {
        std::string name = e.path().filename().string();
        // A dot marks a record that is still being written; a name in the seen set was returned by
        // an earlier call.
        if (name.find('.') != std::string::npos || seen_.count(name)) continue;
        seen_.insert(name);
        std::string text = test::read_text(e.path()).value_or("");
        std::vector<std::string> args;
        // Every argument ends with a NUL, so "a\0b\0" gives a from 0 to 1 and b from 2 to 3, and
        // start = 4 ends the loop. An empty argument is kept as an empty string.
        for (size_t start = 0; start < text.size();) {
          size_t end = text.find('\0', start);
          args.push_back(text.substr(start, end - start));
          start = end + 1;
        }
        return std::make_pair(std::stoi(name), args);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // No new record within ten seconds; callers take this to mean that the opener was not started.
    return std::nullopt;
  }

  // Openers still waiting end with the test, whatever its outcome.
  ~FakeOpener() { release(); }

  void release() {
    if (!fs::exists(release_)) test::write_text(release_, "");
  }
  // Counts unfinished .args records too, so an opener that has only begun writing is already
  // included.
  size_t call_count() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(calls_), fs::directory_iterator()));
  }

 private:
  // Must stay before path_, whose initialiser reads dir_; members are set up in declaration order,
  // whatever the constructor's list says.
  fs::path dir_, calls_, release_;
  test::ScopedEnv path_;
  std::set<std::string> seen_;
};

// The state letter from /proc/<pid>/stat, or none once the process is gone.
std::optional<char> process_state(int pid) {
  auto text = test::read_text("/proc/" + std::to_string(pid) + "/stat");
  if (!text) return std::nullopt;
  // The program name stands in parentheses and may itself hold spaces or a closing parenthesis, so
  // the last one is searched for. In "42 (sh) S 1" it is at index 6 and the state letter at 8.
  size_t paren = text->rfind(')');
  if (paren == std::string::npos || paren + 2 >= text->size()) return std::nullopt;
  return (*text)[paren + 2];
}

bool reaped_within(int pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // A zombie still has its /proc entry, with state Z, so the entry is gone only after the parent
    // has collected the process. Merely having ended is not enough.
    if (!process_state(pid)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(OpenUrl, HandsTheAddressOverAsOneArgumentWithoutWaitingAndReapsTheOpener) {
  test::DispatchHarness h;
  // Created after the harness and so destroyed before it: the release file is written while the
  // sandbox folder still exists.
  FakeOpener opener(h.sandbox().root());
  fs::path doc = h.sandbox().home() / "notes & more.txt";
  test::write_text(doc, "x");
  // The first address is full of shell syntax, and others hold capitals, spaces and non-ASCII
  // letters. Each must arrive byte for byte, so nothing is split, expanded, escaped or normalised
  // on the way.
  const std::vector<std::string> urls = {
      "https://example.com/a b?x=1&y=2|3^4;$(touch pwned)`id`'\"",
      "HTTP://EXAMPLE.COM/",
      "mailto:someone@example.com?subject=hi there",
      "file://" + doc.string(),
      "file://localhost/" + doc.string().substr(1) + "#section",
      "file:" + doc.string(),
      "https://例え.jp/ü",
  };
  std::vector<int> pids;
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    // The opener blocks until released, so an answer here means the call did not wait.
    EXPECT_EQ(h.call("open_url", json{{"url", url}}), Answer::ok());
    auto call = opener.wait_for_call();
    ASSERT_TRUE(call) << "the opener was not started";
    EXPECT_EQ(call->second, std::vector<std::string>{url});
    pids.push_back(call->first);
  }
  EXPECT_FALSE(fs::exists(h.sandbox().root() / "pwned"));
  // Until now every opener was still waiting. Only after this can they end, and the loop below
  // then checks that each one was collected and not left as a zombie.
  opener.release();
  for (int pid : pids) EXPECT_TRUE(reaped_within(pid, std::chrono::seconds(10))) << "opener " << pid << " not reaped";
}

TEST(OpenUrl, RefusesWhatShouldNotReachTheOpener) {
  test::TempSandbox sandbox;
  FakeOpener opener(sandbox.root());
  fs::path program = sandbox.home() / "run-me";
  test::write_text(program, "#!/bin/sh\n");
  ::chmod(program.c_str(), 0700);
  fs::path launcher = sandbox.home() / "app.desktop";
  test::write_text(launcher, "[Desktop Entry]\n");
  // Both links have harmless names and lead to a refused kind of file, so the decision has to be
  // made on the target and not on the name in the address.
  fs::path innocent_link = sandbox.home() / "readme.txt";
  fs::create_symlink(launcher, innocent_link);
  fs::path exe_link = sandbox.home() / "picture.png";
  fs::create_symlink(program, exe_link);

  // File addresses are percent-decoded before they are judged: %2E turns x%2Edesktop into a
  // launcher name and %00 becomes a NUL. The launcher rule also holds for files that do not exist
  // and ignores letter case, while the executable rule looks at the file's mode.
  const struct {
    std::string url;
    const char* why;
  } cases[] = {
      {"-x", "the address starts with \"-\""},
      {"--help", "the address starts with \"-\""},
      {std::string("https://a\0.example", 17), "the address holds a NUL character"},
      {"https://a\n.example", "the address holds a control character"},
      {"ftp://example.com/", "the scheme \"ftp\" is not opened (only http, https, mailto and file)"},
      {"javascript:alert(1)", "the scheme \"javascript\" is not opened (only http, https, mailto and file)"},
      {"smb://server/share", "the scheme \"smb\" is not opened (only http, https, mailto and file)"},
      {"/home/user/file.txt", "the address has no scheme"},
      {"example.com", "the address has no scheme"},
      {" https://example.com", "the address has no scheme"},
      {"", "the address has no scheme"},
      {"file://" + program.string(), "a file address that names an executable file"},
      {"file://" + exe_link.string(), "a file address that names an executable file"},
      {"file:///usr/bin/env", "a file address that names an executable file"},
      {"file://" + launcher.string(), "a file address that names a .desktop launcher"},
      {"FILE:///missing/App.DESKTOP", "a file address that names a .desktop launcher"},
      {"file://" + innocent_link.string(), "a file address that names a .desktop launcher"},
      {"file:///missing/x%2Edesktop", "a file address that names a .desktop launcher"},
      {"file:///tmp/a%00b", "the address holds a NUL character"},
      {"file://server/share/x.txt", "a file address on another host"},
      {"file:relative.txt", "a file address without an absolute path"},
      {"file://", "a file address without an absolute path"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // The refusal text is checked by itself and again through open_url, which must give the same
    // reason behind its own prefix.
    EXPECT_EQ(open_url_refusal(c.url), c.why);
    Status s = open_url(c.url);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), std::string("Failed to open URL: ") + c.why);
  }
  EXPECT_EQ(opener.call_count(), 0u);
  // A folder is no program, even though it has execute bits.
  EXPECT_EQ(open_url_refusal("file://" + sandbox.home().string()), "");
  // An empty string means no objection. A missing file is not refused here; dealing with it is
  // left to the opener.
  EXPECT_EQ(open_url_refusal("file:///no/such/file.txt"), "");
}

TEST(OpenUrl, FailsWhenThereIsNoOpener) {
  test::TempSandbox sandbox;
  // The folder named here is never created, so the search for xdg-open finds nothing.
  test::ScopedEnv path("PATH", (sandbox.root() / "empty").string());
  Status s = open_url("https://example.com/");
  ASSERT_FALSE(s);
  // Only the beginning is compared, because what follows is the reason the program could not be
  // started.
  EXPECT_TRUE(s.error().starts_with("Failed to open URL: xdg-open: ")) << s.error();
}

}  // namespace
}  // namespace tasven::core
