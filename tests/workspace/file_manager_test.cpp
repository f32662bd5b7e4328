// show_in_folder: the file manager over a session bus, or xdg-open of the folder without one.
#include "workspace/file_manager.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/os_error.h"
#include "platform/spawn.h"
#include "support/stderr_capture.h"
#include "support/temp_env.h"

namespace tasven::workspace {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A folder with a stand-in xdg-open that writes its arguments, one a line, to `out`.
class FakeXdgOpen {
 public:
  // The script writes to a .tmp name and then renames it, so a reader that sees the final name
  // sees the whole text. printf repeats its format for each argument: one argument with spaces
  // gives one line, two arguments give two.
  explicit FakeXdgOpen(const fs::path& root) : bin_(root / "bin"), out_(root / "xdg-open.args") {
    fs::create_directories(bin_);
    test::write_text(bin_ / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out_.string() + ".tmp'\nmv '" +
                                            out_.string() + ".tmp' '" + out_.string() + "'\n");
    fs::permissions(bin_ / "xdg-open", fs::perms::owner_all);
  }
  const fs::path& bin() const { return bin_; }
  // The arguments of the one run, once it has written them.
  std::optional<std::string> arguments() {
    // The opener is a process of its own and may write after show_in_folder has returned, so this
    // polls for up to 3 seconds. Running out of time gives nullopt, which compares unequal to an
    // expected string and fails the test instead of hanging it.
    auto end = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < end) {
      if (auto t = test::read_text(out_)) {
        // Taking the file away makes the next call wait for a new run; otherwise a loop over cases
        // could read the arguments of the case before.
        fs::remove(out_);
        return t;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

 private:
  fs::path bin_, out_;
};

// The members are built in the order they are declared, and that order matters: `fake` needs the
// sandbox's root and `path` needs the folder of `fake`. They are destroyed in reverse, with the
// sandbox last.
class ShowInFolderWithoutBus : public ::testing::Test {
 protected:
  test::TempSandbox sandbox;  // XDG_RUNTIME_DIR has no bus socket
  // GLib takes the bus address from this variable first and then looks for a socket in
  // XDG_RUNTIME_DIR, so both must lead nowhere for the xdg-open branch to be reached.
  test::ScopedEnv no_bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
  FakeXdgOpen fake{sandbox.root()};
  test::ScopedEnv path{"PATH", fake.bin().string() + ":/usr/bin:/bin"};
};

TEST_F(ShowInFolderWithoutBus, OpensTheFolderWithXdgOpenAsOneArgument) {
  struct Case {
    std::string path;
    std::string expected_args;
  };
  // The expected texts are resolved paths. If the temporary folder were itself reached through a
  // link, an uncanonical `work` would not match them.
  const fs::path work = fs::canonical(sandbox.root()) / "work";
  fs::create_directories(work / "my project");
  // A shell would act on this name. Getting it back unchanged on one line shows that it was passed
  // as a single argument and not expanded.
  fs::create_directories(work / "$(touch x); `y`");
  fs::create_directories(work / "relative");
  fs::create_directory_symlink(work / "my project", work / "linked");
  test::ScopedCwd cwd(work);
  // The files named here are not created under `work`: only the folder has to exist, and "a b.txt"
  // in "my project" yields the folder "my project".
  const Case cases[] = {
      {(work / "my project/a b.txt").string(), (work / "my project").string() + "\n"},
      {(work / "$(touch x); `y`/-rf").string(), (work / "$(touch x); `y`").string() + "\n"},
      {"/top.txt", "/\n"},
      {"relative/a.txt", (work / "relative").string() + "\n"},
      // The folder the opener gets is the one that was checked: links resolved.
      {(work / "linked/a.txt").string(), (work / "my project").string() + "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_TRUE(show_in_folder(c.path).ok());
    EXPECT_EQ(fake.arguments(), c.expected_args);
  }
}

// xdg-open runs what it is given: the "folder" of launcher.desktop/x is the launcher, and of
// tool/x an executable. Only a folder may reach it.
TEST_F(ShowInFolderWithoutBus, HandsTheOpenerNothingButAFolder) {
  const fs::path work = sandbox.root() / "work";
  // This one is a real folder, so a check of the type alone would let it through; it is refused
  // for its name.
  fs::create_directories(work / "apps.desktop");
  test::write_text(work / "launcher.desktop", "[Desktop Entry]\nType=Application\nExec=touch /tmp/owned\n");
  test::write_text(work / "tool", "#!/bin/sh\ntouch /tmp/owned\n");
  fs::permissions(work / "tool", fs::perms::owner_all);
  test::write_text(work / "notes.txt", "plain text");
  // The link's own name has no .desktop ending, so the refusal has to come from what the link
  // leads to.
  fs::create_symlink(work / "launcher.desktop", work / "innocent");
  const std::string failed = "Failed to open Explorer: ";
  const struct {
    const char* name;
    std::string path;
    std::string error;
  } cases[] = {
      {"a .desktop launcher", (work / "launcher.desktop/x").string(), failed + platform::os_error_text(ENOTDIR)},
      {"an executable", (work / "tool/x").string(), failed + platform::os_error_text(ENOTDIR)},
      {"a plain file", (work / "notes.txt/x").string(), failed + platform::os_error_text(ENOTDIR)},
      {"a link to a launcher", (work / "innocent/x").string(), failed + platform::os_error_text(ENOTDIR)},
      {"a folder named like a launcher", (work / "apps.desktop/x").string(),
       failed + "a file address that names a .desktop launcher"},
      {"a missing folder", (work / "missing/x").string(), failed + platform::os_error_text(ENOENT)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Status s = show_in_folder(c.path);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error(), c.error);
  }
  // Refused before anything was started: the stand-in never wrote its arguments.
  EXPECT_FALSE(fs::exists(sandbox.root() / "xdg-open.args"));
  // The script creates the .tmp file first, so a run caught halfway would show up under this name
  // only.
  EXPECT_FALSE(fs::exists(sandbox.root() / "xdg-open.args.tmp"));
}

TEST_F(ShowInFolderWithoutBus, FailsWhenNothingCanOpenTheFolder) {
  // The parent of a.txt exists, so the folder check passes and the failure comes from the search
  // for xdg-open in a PATH that holds nothing.
  fs::create_directories(sandbox.root() / "empty-bin");
  test::ScopedEnv nothing("PATH", (sandbox.root() / "empty-bin").string());
  Status s = show_in_folder((sandbox.root() / "a.txt").string());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Failed to open Explorer: xdg-open: No such file or directory (os error 2)");
  // The explicit length 9 keeps the NUL and the "b" after it. Built from the literal alone, the
  // string would end at "/work/a" and the case would test nothing.
  Status nul = show_in_folder(std::string("/work/a\0b", 9));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error(), "Failed to open Explorer: the path contains a NUL byte");
}

// A private session bus (dbus-daemon) with a stand-in file manager on it.
class FakeFileManager {
 public:
  // The wait ends when run() reports either outcome or after 5 seconds, so a caller must check
  // ready() before using the bus. The thread gets its own copy of the address.
  explicit FakeFileManager(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock l(m_);
    // The condition is tested before sleeping, so a run() that has finished by now is not missed.
    cv_.wait_for(l, 5s, [&] { return state_ != State::Starting; });
  }
  ~FakeFileManager() {
    // `loop_` stays null when run() could not set itself up; the thread then ends by itself and
    // the join is enough.
    if (loop_) g_main_loop_quit(loop_);
    thread_.join();
  }
  bool ready() {
    std::lock_guard g(m_);
    return state_ == State::Ready;
  }
  std::vector<std::string> calls() {
    std::lock_guard g(m_);
    return calls_;
  }

 private:
  enum class State { Starting, Ready, Failed };

  // GDBus calls this on the thread of run(), whose context was the thread default when the object
  // was registered. `self` is the pointer given at that registration.
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                      GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* me = static_cast<FakeFileManager*>(self);
    GVariantIter* uris = nullptr;
    const gchar* startup = nullptr;
    // "as" hands out a new iterator that has to be freed, while "&s" borrows the text from
    // `params`, so `startup` must not be freed.
    g_variant_get(params, "(as&s)", &uris, &startup);
    std::string call = std::string(method) + " [" + startup + "]";
    const gchar* uri = nullptr;
    while (g_variant_iter_next(uris, "&s", &uri)) call += " " + std::string(uri);
    g_variant_iter_free(uris);
    {
      // The call is recorded before the reply goes out, so a caller that has waited for the reply
      // finds it in calls().
      std::lock_guard g(me->m_);
      me->calls_.push_back(call);
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  void run(const std::string& address) {
    GMainContext* ctx = g_main_context_new();
    // This has to come before the object is registered, because GDBus delivers the calls to the
    // context that is the thread default at that moment. The loop below runs the same context.
    g_main_context_push_thread_default(ctx);
    GError* error = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' name='uris' direction='in'/><arg type='s' name='startup_id' direction='in'/>"
        "</method></interface></node>",
        nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so whoever finds an owner for the
    // name also finds the object. A registration id of 0 means failure.
    bool ok = c && g_dbus_connection_register_object(c, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                     this, nullptr, nullptr) != 0;
    if (ok) {
      GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
      ok = r != nullptr;
      if (r) g_variant_unref(r);
    }
    g_clear_error(&error);
    // `loop_` is set before `state_` is published under the mutex, so a thread that has seen Ready
    // also sees the loop.
    if (ok) loop_ = g_main_loop_new(ctx, FALSE);
    {
      std::lock_guard g(m_);
      state_ = ok ? State::Ready : State::Failed;
    }
    cv_.notify_all();
    if (ok) {
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
    }
    if (c) {
      // Closing the connection makes the bus release the name. The second half of the bus test
      // relies on this to get a bus without a file manager.
      g_dbus_connection_close_sync(c, nullptr, nullptr);
      g_object_unref(c);
    }
    if (node) g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  // Guards `state_` and `calls_`, which the bus thread writes and the test thread reads.
  std::mutex m_;
  std::condition_variable cv_;
  State state_ = State::Starting;
  std::vector<std::string> calls_;
};

TEST(ShowInFolderOverBus, AsksTheFileManagerToShowTheEntry) {
  test::TempSandbox sandbox;
  if (!platform::find_in_path("dbus-daemon", "/usr/bin:/bin")) GTEST_SKIP() << "dbus-daemon is not installed";
  // The standard session configuration without its service folders (a call to a name
  // without owner must not start a real program) and listening inside the sandbox.
  auto standard = test::read_text("/usr/share/dbus-1/session.conf");
  if (!standard) GTEST_SKIP() << "no session bus configuration";
  std::string conf = *standard;
  // The element may be spelled with or without the space before the slash; an absent spelling is
  // skipped.
  for (const std::string drop : {"<standard_session_servicedirs />", "<standard_session_servicedirs/>"})
    if (size_t at = conf.find(drop); at != std::string::npos) conf.erase(at, drop.size());
  size_t listen = conf.find("<listen>");
  ASSERT_NE(listen, std::string::npos);
  // Only the text from "<listen>" up to the closing tag is replaced, so "<listen>old</listen>"
  // becomes "<listen>unix:dir=...</listen>" with its closing tag intact.
  conf.replace(listen, conf.find("</listen>") - listen, "<listen>unix:dir=" + sandbox.tmp().string());
  const fs::path config = sandbox.root() / "bus.conf";
  test::write_text(config, conf);
  platform::SpawnOptions o;
  // --nofork keeps the spawned pid the pid of the bus, which the kill and wait at the end need.
  // The address is printed on descriptor 1, the pipe that is read below.
  o.argv = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"};
  o.out = platform::Stdio::Pipe;
  auto daemon = platform::spawn_process(o);
  ASSERT_TRUE(daemon.ok()) << daemon.error();
  // The daemon picks the socket name itself, so the address must come from its output. The read
  // blocks until the line arrives; if the daemon exits early the loop ends and the check for an
  // empty address fails.
  std::string address;
  char ch;
  while (::read(daemon->out_fd, &ch, 1) == 1 && ch != '\n') address += ch;
  ASSERT_FALSE(address.empty());
  {
    FakeFileManager manager(address);
    ASSERT_TRUE(manager.ready());
    FakeXdgOpen fake(sandbox.root());
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    test::ScopedEnv path("PATH", fake.bin().string() + ":/usr/bin:/bin");
    ASSERT_TRUE(show_in_folder("/work/my project/a b.txt").ok());
    // The test creates no such entry, yet the call succeeds with the file manager answering.
    // Spaces arrive as %20, and the empty brackets are an empty startup id.
    EXPECT_EQ(manager.calls(), std::vector<std::string>{"ShowItems [] file:///work/my%20project/a%20b.txt"});
    // A bus without a file manager: the name has no owner, so the folder opens instead.
  }
  {
    FakeXdgOpen fake(sandbox.root());
    test::ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", address);
    test::ScopedEnv path("PATH", fake.bin().string() + ":/usr/bin:/bin");
    ASSERT_TRUE(show_in_folder((sandbox.root() / "a.txt").string()).ok());
    EXPECT_EQ(fake.arguments(), fs::canonical(sandbox.root()).string() + "\n");
  }
  ::kill(daemon->pid, SIGTERM);
  ::close(daemon->out_fd);
  platform::wait_process(daemon->pid);
}

}  // namespace
}  // namespace tasven::workspace
