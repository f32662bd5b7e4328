/*
 * Builds the variable list a session's child starts with, and holds small text helpers for quoting
 * and one check on the hook script. The host's facts are gathered first and passed in, so the
 * building step reads nothing from the system itself. It copies the host's list and then edits the
 * copy in layers: terminal settings, agent defaults, theme and locale, hook variables, working
 * folder. The order matters for the hook variables, which are removed before the session's own are
 * set.
 */
#include "terminal/child_env.h"

#include <locale.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>


#include "platform/log.h"
#include "platform/paths.h"
#include "platform/spawn.h"
#include "util/json_text.h"

namespace tasven::terminal {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st {};
  // The regular-file test is needed because X_OK also succeeds on a directory that may be
  // searched.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

bool has_var(const std::vector<std::string>& env, std::string_view name) {
  return platform::env_value(env, name).has_value();
}

bool is_entry_of(std::string_view entry, std::string_view name) {
  // The size test keeps the index in range, and the "=" test stops a name from matching a longer
  // one: "LANG" does not match "LANGUAGE=en".
  return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=';
}

}  // namespace

std::optional<std::string> login_shell() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when it has no limit to suggest; 16384 bytes are used then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_shell &&
      is_executable_file(found->pw_shell)) {
    // pw_shell points into `buf`, so the text is copied out before the buffer goes away.
    return std::string(found->pw_shell);
  }
  return std::nullopt;
}

HostFacts host_facts() {
  HostFacts facts;
  facts.own_env = platform::current_environment();
  facts.login_shell = login_shell();
  // Creating the locale only tests that it is installed; the process's own locale stays as it was.
  if (locale_t l = ::newlocale(LC_ALL_MASK, "en_US.UTF-8", static_cast<locale_t>(0))) {
    facts.en_us_utf8 = true;
    ::freelocale(l);
  }
  return facts;
}

bool is_agent_tool(const std::optional<std::string>& tool) {
  if (!tool) return false;
  for (const char* t : {"claude", "qwen", "opencode", "hermes", "codex", "gemini"})
    if (*tool == t) return true;
  return false;
}

// An empty optional compares unequal to both names, so a true result also means `tool` holds a
// value.
bool reports_turns_from_env(const std::optional<std::string>& tool) { return tool == "claude" || tool == "codex"; }

void set_env(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  std::string entry;
  entry.reserve(name.size() + 1 + value.size());
  entry.append(name).append("=").append(value);
  for (auto& e : env) {
    if (is_entry_of(e, name)) {
      // Replacing in place keeps the entry's position in the list.
      e = std::move(entry);
      return;
    }
  }
  env.push_back(std::move(entry));
}

void unset_env(std::vector<std::string>& env, std::string_view name) {
  std::erase_if(env, [name](const std::string& e) { return is_entry_of(e, name); });
}

std::vector<std::string> build_child_environment(const ChildEnvRequest& r, const HostFacts& host) {
  // Linux keeps no second, persistent environment store: the program's own environment is
  // the whole base.
  std::vector<std::string> env = host.own_env;
  set_env(env, "TERM", "xterm-256color");
  set_env(env, "COLORTERM", "truecolor");
  if (is_agent_tool(r.tool)) {
    set_env(env, "FORCE_COLOR", "1");
    set_env(env, "NODE_OPTIONS", "--max-old-space-size=8192");
    set_env(env, "GIT_TERMINAL_PROMPT", "0");
    // The host's own list is asked, so a SHELL the user already has is kept.
    if (!has_var(host.own_env, "SHELL") && host.login_shell) {
      platform::log_line("[Vado Terminal] ", "SHELL=" + *host.login_shell + " (login shell for " + r.program + ")");
      set_env(env, "SHELL", *host.login_shell);
    }
    set_env(env, "PYTHONIOENCODING", "utf-8");
    const char* utf8_locale = host.en_us_utf8 ? "en_US.UTF-8" : "C.UTF-8";
    // LANG and LC_ALL are decided separately: a host with only LANG set keeps it and gains LC_ALL.
    if (!has_var(host.own_env, "LANG")) set_env(env, "LANG", utf8_locale);
    if (!has_var(host.own_env, "LC_ALL")) set_env(env, "LC_ALL", utf8_locale);
  }
  if (r.theme_mode) set_env(env, "TASVEN_CODE_THEME_MODE", *r.theme_mode);
  if (r.locale) set_env(env, "TASVEN_CODE_LOCALE", *r.locale);
  // This program may itself run inside an agent's session of another instance: what that
  // instance gave us must not send our children's reports to it.
  for (const char* name : {"TASVEN_CLI_TAB_ID", "TASVEN_CLI_HOOK_PORT", "TASVEN_CLI_TOOL", "TASVEN_CLI_HOOK_TOKEN"})
    unset_env(env, name);
  // Without a port or a secret the child gets none of the four variables, since the inherited ones
  // are already gone.
  if (reports_turns_from_env(r.tool) && r.hook_port != 0 && !r.hook_secret.empty()) {
    set_env(env, "TASVEN_CLI_TAB_ID", r.session_id);
    set_env(env, "TASVEN_CLI_HOOK_PORT", std::to_string(r.hook_port));
    set_env(env, "TASVEN_CLI_TOOL", *r.tool);
    set_env(env, "TASVEN_CLI_HOOK_TOKEN", r.hook_secret);
  }
  if (r.working_folder) set_env(env, "TASVEN_MODE_CWD", *r.working_folder);
  return env;
}

std::string quote_text(std::string_view text) {
  std::string out;
  util::append_json_string(out, text);
  return out;
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    out += quote_text(items[i]);
  }
  out += "]";
  return out;
}

bool hook_forwarder_still_private(const std::vector<std::string>& argv) {
  // back() on an empty vector is undefined, so no words means a refusal, without a log line.
  if (argv.empty()) return false;
  Status s = platform::user_only_file(argv.back(), 2);
  if (!s) platform::log_line("[hook-installer] ", "the hook script is not handed to the agent: " + s.error());
  return static_cast<bool>(s);
}

}  // namespace tasven::terminal
