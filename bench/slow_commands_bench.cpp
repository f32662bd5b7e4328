// Figures for keys typed while one of the commands that can take long runs, each at the
// worst size the page can ask for:
//   list_directory        a folder of 200,000 entries
//   read_native_session   a 300 MB session file
//   save_tasks            a 30 MB task list (validated, then written)
//   load_tasks            the same 30 MB list read back
//   show_in_folder        a session bus on which the file manager's name is owned by a
//                         program that never answers (the call waits for its timeout)
// A key is vado_terminal_input of one letter into a pane running cat, dispatched as the
// shell dispatches it; its time runs from the hand-over to its answer, which comes once
// the letter has been written to the pane's terminal. Keys follow one another 20 ms apart
// for as long as the slow command runs. Figures only: nothing here is asserted; the bound
// (50 ms) says whether the worst key stayed within it.
// Usage: slow_commands_bench [only]   (only: run the one load whose command is named)
#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "dispatch_bench.h"
#include "platform/spawn.h"
#include "terminal/spawn_session.h"

namespace {

namespace fs = std::filesystem;
using namespace tasven;
using namespace std::chrono_literals;
using base::json;
using bench::Figures;

constexpr double kBoundMs = 50;

json key_args() { return json{{"sessionId", "reader"}, {"data", "k"}}; }

void print_keys(const char* what, const Figures& keys, double slow_ms, const std::string& outcome) {
  std::printf("%-42s keys n=%-4zu median %7.1f ms  worst %8.1f ms (bound %2.0f ms: %s)  command %8.1f ms%s\n", what,
              keys.ms.size(), keys.median(), keys.worst(), kBoundMs, keys.worst() <= kBoundMs ? "met" : "MISSED",
              slow_ms, outcome.c_str());
  std::fflush(stdout);
}

// Types keys 20 ms apart while `name` runs; every key is handed over before the command has
// answered.
void keys_during(bench::DispatchBench& b, const char* what, const std::string& name, json args) {
  Figures keys;
  auto slow = b.start(name, std::move(args));
  std::this_thread::sleep_for(5ms);  // the command has reached its worker
  while (!slow->answered.is_open()) {
    keys.add(b.command("vado_terminal_input", key_args()));
    std::this_thread::sleep_for(20ms);
  }
  slow->answered.wait(120s);
  std::string outcome;
  if (slow->is_error) outcome = "  (failed: " + slow->error.substr(0, 60) + ")";
  print_keys(what, keys, slow->ms, outcome);
}

void make_entries(const fs::path& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    const std::string name = (dir / ("entry-" + std::to_string(i) + ".txt")).string();
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

// JSON lines of about 1 KiB each, `bytes` in all.
void make_session_file(const fs::path& file, size_t bytes) {
  fs::create_directories(file.parent_path());
  const std::string line = R"({"type":"user","message":{"role":"user","content":")" + std::string(960, 'x') + "\"}}\n";
  std::ofstream out(file, std::ios::binary);
  for (size_t written = 0; written < bytes; written += line.size()) out << line;
}

// A JSON array of task records, about `bytes` long.
std::string task_list(size_t bytes) {
  std::string text = "[";
  for (int i = 0; text.size() < bytes; ++i) {
    if (i) text += ",";
    text += R"({"id":")" + std::to_string(i) + R"(","title":"task )" + std::to_string(i) +
            R"(","status":"todo","createdAt":1700000000000,"description":")" + std::string(200, 'd') + "\"}";
  }
  return text + "]";
}

// A private session bus on which org.freedesktop.FileManager1 belongs to a connection that
// drops every call addressed to it: the caller waits for its own timeout.
class SilentFileManagerBus {
 public:
  explicit SilentFileManagerBus(const fs::path& dir) {
    const fs::path conf = dir / "bus.conf";
    std::ofstream(conf) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir="
                        << dir.string()
                        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                           "<allow own=\"*\"/></policy></busconfig>\n";
    platform::SpawnOptions o;
    o.argv = {"dbus-daemon", "--config-file=" + conf.string(), "--nofork", "--nopidfile", "--print-address=1"};
    o.out = platform::Stdio::Pipe;
    auto daemon = platform::spawn_process(o);
    if (!daemon) return;
    pid_ = daemon->pid;
    char ch;
    while (::read(daemon->out_fd, &ch, 1) == 1 && ch != '\n') address_ += ch;
    ::close(daemon->out_fd);
    GError* error = nullptr;
    owner_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_clear_error(&error);
    if (!owner_) return;
    g_dbus_connection_add_filter(owner_, drop_calls, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(owner_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.FileManager1", 4u), nullptr,
                                              G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    owned_ = r != nullptr;
    if (r) g_variant_unref(r);
  }
  ~SilentFileManagerBus() {
    if (owner_) g_object_unref(owner_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      (void)platform::wait_process(pid_);
    }
  }
  bool ready() const { return owned_; }
  const std::string& address() const { return address_; }

 private:
  static GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
    if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  pid_t pid_ = -1;
  std::string address_;
  GDBusConnection* owner_ = nullptr;
  bool owned_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  const auto wanted = [&](const char* name) { return only.empty() || only == name; };
  auto root = bench::make_sandbox("slow-commands-bench");
  if (!root) {
    std::fprintf(stderr, "cannot create the temporary folder\n");
    return 1;
  }
  std::thread([] {
    std::this_thread::sleep_for(600s);
    std::printf("watchdog: the benchmark overran 600 s; exiting\n");
    std::fflush(stdout);
    ::_exit(3);
  }).detach();

  static bench::DispatchBench b;
  terminal::SpawnRequest reader{"reader", "/bin/cat", {}};
  if (auto s = terminal::spawn_pty_session(b.app, b.state, b.state.session_map, reader); !s) {
    std::fprintf(stderr, "spawn reader: %s\n", s.error().c_str());
    return 1;
  }
  std::this_thread::sleep_for(300ms);

  Figures idle;
  for (int i = 0; i < 30; ++i) {
    idle.add(b.command("vado_terminal_input", key_args()));
    std::this_thread::sleep_for(20ms);
  }
  print_keys("idle", idle, 0, "");

  const fs::path home = *root / "home";
  if (wanted("list_directory")) {
    const fs::path big = *root / "tmp" / "big-folder";
    make_entries(big, 200'000);
    keys_during(b, "list_directory, 200,000 entries", "list_directory", json{{"path", big.string()}});
    fs::remove_all(big);
  }
  if (wanted("read_native_session")) {
    const fs::path session = home / ".claude" / "projects" / "p" / "big.jsonl";
    make_session_file(session, size_t{300} << 20);
    keys_during(b, "read_native_session, 300 MB", "read_native_session", json{{"filePath", session.string()}});
    fs::remove(session);
  }
  if (wanted("save_tasks") || wanted("load_tasks")) {
    const std::string tasks = task_list(size_t{30} << 20);
    keys_during(b, "save_tasks, 30 MB", "save_tasks", json{{"data", tasks}});
    keys_during(b, "load_tasks, 30 MB", "load_tasks", json::object());
  }
  if (wanted("show_in_folder")) {
    SilentFileManagerBus bus(*root / "tmp");
    if (!bus.ready()) {
      std::printf("show_in_folder: no private session bus (is dbus-daemon installed?)\n");
    } else {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
      keys_during(b, "show_in_folder, a file manager that never answers", "show_in_folder",
                  json{{"path", (home / "a.txt").string()}});
    }
  }
  std::error_code ec;
  fs::remove_all(*root, ec);
  // Exiting closes the pane, which hangs up cat.
  ::_exit(0);
}
