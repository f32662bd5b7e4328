// The password store on the Secret Service. The real-service tests run in a child process
// inside a throw-away session bus with its own gnome-keyring (`dbus-run-session`), so they
// never see the user's keyring and the test process never keeps a bus connection; the
// no-service test runs in the test process itself, whose sandbox points the session bus at
// a socket that does not exist.
#include "core/passwords.h"

#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/spawn.h"
#include "support/dispatch_harness.h"
#include "support/temp_env.h"

namespace tasven::core {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using base::Answer;

// Set once the daemon is running and inherited by child processes, which then use that daemon and
// do not start a second one.
constexpr const char* kKeyringStarted = "TASVEN_TEST_KEYRING_STARTED";
constexpr const char* kExpectPassword = "TASVEN_TEST_EXPECT_PASSWORD";
// In a gtest filter the patterns after the minus sign are excluded. The excluded test needs a
// password that another process saved, so it is started separately by the test that saves one.
constexpr const char* kLiveTests = "PasswordStoreLive.*:-PasswordStoreLive.LoadsWhatAnEarlierProcessSaved";

json host_user(const std::string& host, const std::string& user) { return json{{"host", host}, {"username", user}}; }

json with_password(const std::string& host, const std::string& user, const std::string& password) {
  json args = host_user(host, user);
  args["password"] = password;
  return args;
}

// getenv returns null when PATH is unset; the search then runs on an empty string.
bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  return platform::find_in_path(program, path ? path : "").has_value();
}

// The link in /proc names the running test program, so child processes run the same binary
// whatever path it was started by.
std::string this_executable() { return fs::read_symlink("/proc/self/exe").string(); }

// Runs argv (in its own session) and gives its exit status, or -1 when it had to be killed
// after `limit`.
int run_with_limit(const std::vector<std::string>& argv, std::chrono::seconds limit) {
  platform::SpawnOptions o;
  o.argv = argv;
  o.out = platform::Stdio::Inherit;
  o.err = platform::Stdio::Inherit;
  auto child = platform::spawn_process(o);
  if (!child) {
    ADD_FAILURE() << child.error();
    return -1;
  }
  auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  // With WNOHANG waitpid gives 0 while the child is still running, so the loop ends once it has
  // been collected.
  while (::waitpid(child->pid, &status, WNOHANG) == 0) {
    // The negative pid in the kill addresses the whole process group. The child leads its own
    // session and group, so programs it started in that group end with it, and the second waitpid
    // then collects the child.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(-child->pid, SIGKILL);
      ::waitpid(child->pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Death by a signal becomes 128 plus its number, the shell's convention, for example 137 for
  // SIGKILL. It can therefore not be mistaken for the 0 of a passed run.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// No Secret Service: every call fails with libsecret's own text, a missing password is not
// reported as "none", and nothing is kept anywhere else.
TEST(PasswordStore, WithoutASecretServiceEveryCallFails) {
  test::DispatchHarness h;
  const std::string secret = "do-not-store-me-anywhere";
  Answer saved = h.call("save_password", with_password("host", "user", secret));
  Answer loaded = h.call("load_password", host_user("host", "user"));
  Answer deleted = h.call("delete_password", host_user("host", "user"));
  for (const Answer* a : {&saved, &loaded, &deleted}) {
    EXPECT_TRUE(a->is_error) << ::testing::PrintToString(*a);
    EXPECT_NE(a->error.find("connect"), std::string::npos) << a->error;
  }
  // Searches every regular file below the sandbox for the password, so a fallback that wrote it to
  // disk in plain text would be found.
  for (const auto& e : fs::recursive_directory_iterator(h.sandbox().root())) {
    if (!e.is_regular_file()) continue;
    EXPECT_EQ(test::read_text(e.path()).value_or("").find(secret), std::string::npos) << e.path();
  }
}

TEST(PasswordStore, AgainstARealSecretService) {
  if (!on_path("dbus-run-session") || !on_path("gnome-keyring-daemon"))
    GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed (Debian packages dbus and "
                    "gnome-keyring); the real Secret Service tests did not run";
  test::TempSandbox sandbox;
  test::ScopedEnv mark(test::kPrivateBusMark, "1");
  // Removes an inherited mark. If it stayed set, the child would believe that a daemon is already
  // running on its new bus and start none.
  test::ScopedEnv not_started(kKeyringStarted, std::nullopt);
  // The results go to a file because the child's output is inherited and cannot be read here.
  const fs::path report = sandbox.root() / "live-tests.json";
  int code = run_with_limit({"dbus-run-session", "--", this_executable(), std::string("--gtest_filter=") + kLiveTests,
                             "--gtest_output=json:" + report.string()},
                            std::chrono::seconds(90));
  ASSERT_EQ(code, 0) << "the tests inside the private session bus failed (their output is above)";
  // Parsing does not throw; broken text gives a discarded value, which is no object. A missing
  // report becomes {}, which gets past the next check but fails the last two, having no failure
  // count and no completed test.
  json results = json::parse(test::read_text(report).value_or("{}"), nullptr, false);
  ASSERT_TRUE(results.is_object()) << "no test report from the private session bus";
  // Skipped tests also end with exit code 0, so the code alone does not show that anything ran.
  // Counting completed tests does: the filter leaves three, and all of them must have run.
  int completed = 0;
  for (const auto& suite : results["testsuites"])
    for (const auto& t : suite["testsuite"]) {
      EXPECT_EQ(t["result"], "COMPLETED") << t["name"];
      completed += t["result"] == "COMPLETED";
    }
  EXPECT_EQ(results["failures"], 0);
  EXPECT_GE(completed, 3);
}

// ---- Run only inside the private session bus --------------------------------------------

class PasswordStoreLive : public ::testing::Test {
 protected:
  // gtest runs this once per process before the first test of the suite. Errors are stored and not
  // asserted here, so that SetUp can report them for each test.
  static void SetUpTestSuite() {
    inside_ = std::getenv(test::kPrivateBusMark) != nullptr;
    if (!inside_ || std::getenv(kKeyringStarted)) return;
    // The daemon unlocks (creating it first) the login keyring with the password read from
    // its input, then leaves a background process that ends with the bus.
    platform::SpawnOptions o;
    o.argv = {"gnome-keyring-daemon", "--unlock", "--components=secrets"};
    o.in = platform::Stdio::Pipe;
    auto daemon = platform::spawn_process(o);
    if (!daemon) {
      start_error_ = daemon.error();
      return;
    }
    // The password is written without a line end; closing the pipe afterwards marks where the
    // input stops, and without that the daemon could go on waiting for more.
    const std::string keyring_password = "test keyring";
    (void)::write(daemon->in_fd, keyring_password.data(), keyring_password.size());
    ::close(daemon->in_fd);
    // Waits for the started process only, which ends once the background process is in place. A
    // non-zero status means that the keyring was not unlocked.
    auto code = platform::wait_process(daemon->pid);
    if (!code || *code != 0) {
      start_error_ = "gnome-keyring-daemon --unlock failed: " + (code ? std::to_string(*code) : code.error());
      return;
    }
    ::setenv(kKeyringStarted, "1", 1);  // for the processes these tests start
  }

  // The skip comes first, so an ordinary run outside the private bus shows these tests as skipped
  // and touches no keyring. Inside it, a failed daemon start fails every test with the stored
  // reason.
  void SetUp() override {
    if (!inside_)
      GTEST_SKIP() << "runs only inside the private session bus that PasswordStore.AgainstARealSecretService starts";
    ASSERT_TRUE(start_error_.empty()) << start_error_;
  }

  // Static because gtest builds a new fixture object for each test, while these two values are set
  // once for the suite.
  static inline bool inside_ = false;
  static inline std::string start_error_;
};

TEST_F(PasswordStoreLive, SaveLoadReplaceAndDeleteThroughTheDispatcher) {
  test::DispatchHarness h;
  // The steps share one keyring and depend on their order. Answer::ok() without a value stands for
  // "no password", which must stay distinct from the empty string saved for h3. The "any text"
  // password has 12 bytes with a NUL inside and another at its end, so it comes back whole only if
  // it is stored by length.
  const struct {
    const char* step;
    const char* command;
    json args;
    Answer expected;
  } steps[] = {
      {"never saved", "load_password", host_user("h1", "u1"), Answer::ok()},
      {"delete what was never saved", "delete_password", host_user("h1", "u1"), Answer::ok()},
      {"save", "save_password", with_password("h1", "u1", "pw one"), Answer::ok()},
      {"load", "load_password", host_user("h1", "u1"), Answer::ok("pw one")},
      {"replace", "save_password", with_password("h1", "u1", "pw two"), Answer::ok()},
      {"load the replacement", "load_password", host_user("h1", "u1"), Answer::ok("pw two")},
      {"another user on the host", "save_password", with_password("h1", "u2", "other"), Answer::ok()},
      {"the first user keeps theirs", "load_password", host_user("h1", "u1"), Answer::ok("pw two")},
      {"names are exact", "load_password", host_user("H1", "u1"), Answer::ok()},
      {"delete", "delete_password", host_user("h1", "u1"), Answer::ok()},
      {"gone", "load_password", host_user("h1", "u1"), Answer::ok()},
      {"delete again", "delete_password", host_user("h1", "u1"), Answer::ok()},
      {"the other user is untouched", "load_password", host_user("h1", "u2"), Answer::ok("other")},
      {"an empty password", "save_password", with_password("h3", "u3", ""), Answer::ok()},
      {"is an empty string, not null", "load_password", host_user("h3", "u3"), Answer::ok("")},
      {"empty names", "save_password", with_password("", "", "blank"), Answer::ok()},
      {"load with empty names", "load_password", host_user("", ""), Answer::ok("blank")},
      // "a@b" on host "c" and "a" on host "b@c" are both the account a@b@c.
      {"save a@b on c", "save_password", with_password("c", "a@b", "shared"), Answer::ok()},
      {"load a on b@c", "load_password", host_user("b@c", "a"), Answer::ok("shared")},
      {"any text", "save_password", with_password("h4", "ü", std::string("p\0ss ✓ \"'", 12)), Answer::ok()},
      {"comes back whole", "load_password", host_user("h4", "ü"), Answer::ok(std::string("p\0ss ✓ \"'", 12))},
      {"a NUL in a name", "load_password", host_user(std::string("h\0x", 3), "u"),
       Answer::fail("the host or user name holds a NUL character")},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.step);
    EXPECT_EQ(h.call(s.command, s.args), s.expected);
  }
}

// Other tools find the item by the same two attributes (`secret-tool lookup service
// tasven-cli account user@host`), whatever schema they use.
TEST_F(PasswordStoreLive, TheItemIsFoundByServiceAndAccount) {
  ASSERT_TRUE(save_password("example.org", "alice", "s3cret"));
  // SECRET_SCHEMA_DONT_MATCH_NAME makes the search ignore the schema name stored with the item, so
  // the two attributes alone decide. The null name ends the attribute list.
  static const SecretSchema any_schema = {
      "org.freedesktop.Secret.Generic", SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr,
                                                                                                 SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  GError* error = nullptr;
  // The attributes are passed as name and value pairs ended by a null pointer. A null result
  // without an error means that no item matched, which is why both are checked.
  gchar* found = secret_password_lookup_sync(&any_schema, nullptr, &error, "service", "tasven-cli", "account",
                                             "alice@example.org", nullptr);
  ASSERT_EQ(error, nullptr) << error->message;
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found, "s3cret");
  // libsecret's own function has to release the text, since the password may lie in its
  // non-pageable memory.
  secret_password_free(found);
  ASSERT_TRUE(delete_password("example.org", "alice"));
}

TEST_F(PasswordStoreLive, APasswordOutlivesTheProcessThatSavedIt) {
  ASSERT_TRUE(save_password("restart.example", "bob", "still here"));
  // Passes the expected text to the child process and also tells the test there to run instead of
  // skipping.
  test::ScopedEnv expect(kExpectPassword, "still here");
  // The child inherits the bus and both marks, so it talks to the daemon that already runs. Only
  // the stored item, and nothing held in this process's memory, can supply the password.
  int code = run_with_limit({this_executable(), "--gtest_filter=PasswordStoreLive.LoadsWhatAnEarlierProcessSaved"},
                            std::chrono::seconds(30));
  EXPECT_EQ(code, 0) << "a new process did not load the saved password";
}

TEST_F(PasswordStoreLive, LoadsWhatAnEarlierProcessSaved) {
  const char* expected = std::getenv(kExpectPassword);
  if (!expected) GTEST_SKIP() << "started by PasswordStoreLive.APasswordOutlivesTheProcessThatSavedIt";
  auto loaded = load_password("restart.example", "bob");
  ASSERT_TRUE(loaded) << loaded.error();
  // Compares optionals, so a missing password fails as a mismatch and is never dereferenced.
  EXPECT_EQ(*loaded, std::optional<std::string>(expected));
}

}  // namespace
}  // namespace tasven::core
