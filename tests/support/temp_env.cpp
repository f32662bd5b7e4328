/*
 * Gives a test its own folders and environment variables and undoes both on destruction.
 * TempSandbox combines the two helpers: its folder is made first, then each variable is pointed
 * into it. The environment belongs to the whole process, so scopes on the same variable must end
 * in the reverse order of their start, or the wrong value is left behind.
 */
#include "support/temp_env.h"

#include "util/file_text.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

namespace tasven::test {

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied, as a later setenv may invalidate the pointer. A variable that was unset leaves old_
  // empty, so it is unset again, not set to an empty string.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    ::setenv(name_.c_str(), value->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    ::setenv(name_.c_str(), old_->c_str(), 1);
  else
    ::unsetenv(name_.c_str());
}

TempDir::TempDir() {
  // Under the current TMPDIR, so a folder made inside a sandbox stays inside it.
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tasven-test-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable buffer ending in a null
  // byte.
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) {
    ADD_FAILURE() << "mkdtemp " << pattern << " failed";
    return;
  }
  path_ = buf.data();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
}

namespace {

// The umask cuts the mode given to mkdir (0755 becomes 0700 under 077); the chmod then sets it
// exactly.
std::string make_dir(const fs::path& p, mode_t mode) {
  if (::mkdir(p.c_str(), mode) != 0) ADD_FAILURE() << "mkdir " << p;
  ::chmod(p.c_str(), mode);
  return p.string();
}

std::optional<std::string> session_bus_for(const fs::path& root) {
  const char* current = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (std::getenv(kPrivateBusMark) && current) return std::string(current);
  return "unix:path=" + (root / "no-session-bus").string();
}

}  // namespace

// dir_ is created under the outer TMPDIR, before tmpdir_ redirects it.
TempSandbox::TempSandbox()
    : home_("HOME", make_dir(dir_.path() / "home", 0755)),
      tmpdir_("TMPDIR", make_dir(dir_.path() / "tmp", 0755)),
      runtime_("XDG_RUNTIME_DIR", make_dir(dir_.path() / "runtime", 0700)),
      config_("XDG_CONFIG_HOME", make_dir(dir_.path() / "config", 0755)),
      data_("XDG_DATA_HOME", make_dir(dir_.path() / "data", 0755)),
      cache_("XDG_CACHE_HOME", make_dir(dir_.path() / "cache", 0755)),
      openclaw_config_("OPENCLAW_CONFIG_PATH", std::nullopt),
      session_bus_("DBUS_SESSION_BUS_ADDRESS", session_bus_for(dir_.path())) {}

void write_text(const fs::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

std::optional<std::string> read_text(const fs::path& path) { return util::read_file_text(path).text; }

}  // namespace tasven::test
