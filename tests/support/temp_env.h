#pragma once
// Temporary folders and environment variables for tests that touch files or the
// environment. Nothing a test does may reach the real home folder.
#include <filesystem>
#include <optional>
#include <string>

namespace tasven::test {

namespace fs = std::filesystem;

// Sets (or, with no value, unsets) one environment variable and puts the old value back
// on destruction.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Changes the process's current folder for one test.
class ScopedCwd {
 public:
  explicit ScopedCwd(const fs::path& to) : old_(fs::current_path()) { fs::current_path(to); }
  ~ScopedCwd() { fs::current_path(old_); }
  ScopedCwd(const ScopedCwd&) = delete;
  ScopedCwd& operator=(const ScopedCwd&) = delete;

 private:
  fs::path old_;
};

// A fresh folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A temporary root with home/, tmp/, runtime/ (mode 0700), config/, data/ and cache/;
// HOME, TMPDIR, XDG_RUNTIME_DIR, XDG_CONFIG_HOME, XDG_DATA_HOME and XDG_CACHE_HOME point
// at them until destruction.
class TempSandbox {
 public:
  TempSandbox();
  const fs::path& root() const { return dir_.path(); }
  fs::path home() const { return root() / "home"; }
  fs::path tmp() const { return root() / "tmp"; }
  fs::path runtime() const { return root() / "runtime"; }
  fs::path config() const { return root() / "config"; }
  fs::path data() const { return root() / "data"; }
  fs::path cache() const { return root() / "cache"; }

 private:
  TempDir dir_;  // declared first: the variables are restored before the folder goes
  ScopedEnv home_, tmpdir_, runtime_, config_, data_, cache_;
  // Settings that point at other tools' files outside the home folder are cleared too.
  ScopedEnv openclaw_config_;
  // The session bus points at a socket that does not exist, so no test reaches the user's
  // keyring through the Secret Service. A process that runs inside the private bus of the
  // password tests (kPrivateBusMark set) keeps its bus.
  ScopedEnv session_bus_;
};

// Set in a test process that runs inside its own throw-away session bus.
inline constexpr const char* kPrivateBusMark = "TASVEN_TEST_PRIVATE_BUS";

// Writes `content` to `path`, creating nothing else; fails the test on error.
void write_text(const fs::path& path, const std::string& content);
// The whole file, or nothing when it cannot be read.
std::optional<std::string> read_text(const fs::path& path);

}  // namespace tasven::test
