/*
 * Turns a launch request into a running terminal session. The request, the tool's configured entry
 * and any pane injection become a plan of program and arguments; only once that plan stands is the
 * old session under the same id ended and the new one spawned. Remote data with the protocol "ws"
 * leaves this path early for a session without a local program. The launch blocks, as it may wait
 * for the hooks and pauses after ending a session, so it belongs on a thread that can afford that.
 */
#include "terminal/launcher.h"

#include <cstdlib>
#include <filesystem>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/log.h"
#include "platform/paths.h"
#include "base/tool_config_store.h"
#include "terminal/child_env.h"
#include "terminal/codex_hooks.h"
#include "terminal/events.h"
#include "terminal/spawn_session.h"
#include "terminal/ws_session.h"
#include "util/unicode_space.h"

namespace tasven::terminal {

namespace {

constexpr std::string_view kLog = "[Vado Terminal] ";

}  // namespace

// Missing data counts as an empty object. Only text that does not parse is an error; a value that
// is no object, or a field of the wrong type, leaves the defaults of RemoteData in place, and the
// callers check what they need.
Expected<RemoteData> read_remote_data(const std::optional<std::string>& tool_data) {
  nlohmann::json value;
  try {
    value = nlohmann::json::parse(tool_data.value_or("{}"));
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string("Invalid remote connection data: ") + e.what());
  }
  RemoteData d;
  if (!value.is_object()) return d;
  auto text = [&](const char* key, std::string& out) {
    auto it = value.find(key);
    if (it != value.end() && it->is_string()) out = it->get<std::string>();
  };
  text("protocol", d.protocol);
  text("host", d.host);
  text("username", d.username);
  text("password", d.password);
  auto port = value.find("port");
  // A negative, fractional or quoted port is passed over, so plan_launch falls back to 22.
  if (port != value.end() && port->is_number_unsigned()) d.port = port->get<uint64_t>();
  return d;
}

// Checks one half of the user@host argument for ssh. A leading "-" is refused because a program
// may take such a word for an option; an empty word would leave half of the address out.
bool safe_remote_word(std::string_view word) {
  if (word.empty() || word.front() == '-') return false;
  for (size_t i = 0; i < word.size(); ++i) {
    // Unsigned, because where char is signed the bytes of a multi-byte character are negative and
    // would pass for control characters below 0x20.
    unsigned char c = static_cast<unsigned char>(word[i]);
    if (c < 0x20 || c == 0x7f || util::space_at(word, i) != 0) return false;
    // C1 control characters (U+0080 to U+009F).
    if (c == 0xC2 && i + 1 < word.size() && static_cast<unsigned char>(word[i + 1]) <= 0x9F) return false;
  }
  return true;
}

std::string invalid_remote_word(std::string_view what) {
  return "Invalid remote connection data: the " + std::string(what) +
         " must not be empty, begin with \"-\" or hold white space or control characters";
}

namespace {

// The error code overload keeps an unreadable path from throwing; it simply counts as no folder.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

// Words of a configured command, split at any Unicode white space.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (size_t i = 0; i < text.size();) {
    // space_at gives the length in bytes of the white space at i, or 0, so a multi-byte blank is
    // skipped whole. Quotes have no meaning here: a quoted path with a blank in it becomes two
    // words.
    if (size_t n = util::space_at(text, i)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
      i += n;
    } else {
      current.push_back(text[i++]);
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string optional_quoted(const std::optional<std::string>& v) { return v ? quote_text(*v) : "none"; }

}  // namespace

bool is_multi_agent_pane(std::string_view session_id) { return session_id.find("::pane-") != std::string_view::npos; }

bool tool_config_applies(const std::optional<std::string>& tool) {
  if (!tool) return false;
  for (const char* t : {"claude", "qwen", "hermes", "opencode", "openclaw", "codex", "gemini", "terminal"})
    if (*tool == t) return true;
  return false;
}

// An empty SHELL counts as unset, so the result is never an empty program name from the
// environment.
std::string default_shell() {
  if (auto shell = login_shell()) return *shell;
  if (const char* shell = std::getenv("SHELL"); shell && *shell) return shell;
  return "/bin/sh";
}

// Chooses the tool's own program and arguments first, then lets the configured entry wrap them. It
// starts nothing and ends nothing, so an error here costs the user no running session.
Expected<LaunchPlan> plan_launch(const LaunchRequest& r, const std::optional<PaneInjection>& injection,
                                 const base::ToolConfigEntry& entry, const std::string& shell,
                                 const std::string& pane_context, const std::vector<std::string>& forwarder) {
  const bool pane = is_multi_agent_pane(r.session_id);
  const std::string tool = r.tool.value_or("");
  LaunchPlan plan;
  if (tool == "claude") {
    plan.program = "claude";
    if (pane) {
      plan.args.push_back("--dangerously-skip-permissions");
      if (injection && injection->claude_mcp_config) {
        plan.args.push_back("--mcp-config");
        plan.args.push_back(*injection->claude_mcp_config);
      }
      // The context goes in one way only: as a file when the injection has one, otherwise as text
      // on the command line, which also covers a pane launched without wiring.
      if (injection && injection->claude_context_file) {
        plan.args.push_back("--append-system-prompt-file");
        plan.args.push_back(*injection->claude_context_file);
      } else {
        plan.args.push_back("--append-system-prompt");
        plan.args.push_back(pane_context);
      }
    }
  } else if (tool == "pennox") {
    plan = {"claude", {"/pennox"}};
  } else if (tool == "insights_prerun") {
    plan = {"claude", {"/insights"}};
  } else if (tool == "qwen" || tool == "hermes" || tool == "opencode") {
    plan.program = tool;
  } else if (tool == "openclaw") {
    plan = {"openclaw", {"tui"}};
  } else if (tool == "codex") {
    plan.program = "codex";
    if (pane) {
      // Sandboxed writes in the workspace, approval when the model asks for it, spelled out
      // flag by flag: Codex drops shorthands for such sets between releases and exits on one it
      // no longer knows.
      plan.args.insert(plan.args.end(), {"--sandbox", "workspace-write", "--ask-for-approval", "on-request"});
      if (injection) plan.args.insert(plan.args.end(), injection->codex_args.begin(), injection->codex_args.end());
    }
    // Outside the pane check, so a codex session in an ordinary tab gets its hooks too. An empty
    // forwarder means no hook arguments.
    if (auto hooks = forwarder.empty() ? std::nullopt : codex_hook_args(forwarder))
      plan.args.insert(plan.args.end(), hooks->begin(), hooks->end());
  } else if (tool == "gemini") {
    plan.program = "gemini";
    if (pane) {
      plan.args.push_back("--approval-mode");
      plan.args.push_back("yolo");
      if (injection && injection->gemini_extension) {
        plan.args.push_back("--extensions");
        plan.args.push_back(*injection->gemini_extension);
      }
    }
  } else if (tool == "remote") {
    auto remote = read_remote_data(r.tool_data);
    if (!remote) return fail(remote.error());
    if (remote->protocol != "ssh") return fail("Unsupported remote protocol: " + remote->protocol);
    if (!safe_remote_word(remote->username)) return fail(invalid_remote_word("user name"));
    if (!safe_remote_word(remote->host)) return fail(invalid_remote_word("host"));
    // With user "ann", host "box" and no port this gives: ssh -p 22 -- ann@box. The "--" ends the
    // options, so the address cannot be read as one.
    plan = {"ssh", {"-p", std::to_string(remote->port.value_or(22)), "--", remote->username + "@" + remote->host}};
  } else {
    // "terminal", any other key and no tool: the user's own shell.
    plan.program = shell;
  }

  // A configured command replaces the program, and its further words go before the planned
  // arguments; the extra arguments go last. Command "npx codex" with extra "--foo" gives npx, then
  // codex, the planned arguments and --foo. An empty command keeps the planned program.
  if (tool_config_applies(r.tool)) {
    std::vector<std::string> words = split_words(entry.command);
    if (!words.empty()) {
      std::vector<std::string> args(words.begin() + 1, words.end());
      args.insert(args.end(), plan.args.begin(), plan.args.end());
      plan.program = std::move(words.front());
      plan.args = std::move(args);
    }
    plan.args.insert(plan.args.end(), entry.extra_args.begin(), entry.extra_args.end());
  }
  return plan;
}

Status end_session_for_restart(const SessionMapHandle& session_map, const std::string& id) {
  std::shared_ptr<TerminalSession> old;
  {
    auto map = session_map->lock();
    if (!map) return fail("session map poisoned");
    auto it = (*map)->find(id);
    if (it != (*map)->end()) {
      // Taken out of the map under the lock, but waited for and released outside it: the pause
      // would otherwise hold up every command that needs the map.
      old = std::move(it->second);
      (*map)->erase(it);
      platform::log_line(kLog, "Killing existing session " + id + " for restart");
      if (old) old->close_signal.send();
    }
  }
  if (old) {
    std::this_thread::sleep_for(kRestartPause);
    old.reset();
  }
  return Status::success();
}

// A candidate that is missing or is no folder gives way to the home folder without an error; with
// no home either, the session gets no folder.
std::optional<std::string> session_folder(const std::optional<std::string>& candidate) {
  if (candidate && is_folder(*candidate)) return candidate;
  if (auto home = platform::home_dir()) return home->string();
  return std::nullopt;
}

Status start_terminal_session(std::shared_ptr<base::AppHandle> app, const base::AppState& state,
                              SessionMapHandle session_map, const LaunchRequest& r,
                              const std::optional<PaneInjection>& injection, const std::string& pane_context) {
  // Data that cannot be parsed falls through on purpose: plan_launch reads it again and reports
  // the error.
  if (r.tool == "remote") {
    // A WebSocket terminal runs no local program: it has a session of its own kind.
    if (auto remote = read_remote_data(r.tool_data); remote && remote->protocol == "ws")
      return start_ws_session(app, session_map, r, *remote);
  }

  // tools.json is read afresh for every launch.
  base::ToolConfigEntry entry;
  if (r.tool) entry = base::get_tool_entry(*r.tool);
  std::optional<std::string> candidate;
  // The request's folder wins over the configured one. If it turns out not to exist,
  // session_folder goes to the home folder, not back to the configured default.
  if (r.cwd && !r.cwd->empty()) candidate = r.cwd;
  else if (r.tool && !entry.default_cwd.empty()) candidate = entry.default_cwd;

  // Codex reports its session and turns through hooks that run the script; its session gets
  // the hook server's port and token at its spawn (reports_turns_from_env).
  std::vector<std::string> forwarder;
  if (r.tool == "codex") {
    // Wait before reading the port and the forwarder, which are looked at only once the
    // installation is over. With port 0, or a forwarder that fails its check, codex starts without
    // hooks.
    state.hooks_installed.wait();
    if (state.hook_port.load() != 0 && hook_forwarder_still_private(state.hook_forwarder))
      forwarder = state.hook_forwarder;
  }
  auto plan = plan_launch(r, injection, entry, default_shell(), pane_context, forwarder);
  if (!plan) return fail(plan.error());

  // Must come before the spawn, which uses the same session id, and after the plan, so that a
  // refused launch leaves the old session running.
  if (auto s = end_session_for_restart(session_map, r.session_id); !s) return s;
  std::optional<std::string> folder = session_folder(candidate);

  platform::log_line(kLog, "Starting tool=" + optional_quoted(r.tool) + ", cmd=" + plan->program +
                               ", args=" + quoted_list(plan->args) + ", cwd=" + optional_quoted(folder));

  // Filled by position: the order has to match the fields of SpawnRequest.
  SpawnRequest spawn{r.session_id, plan->program, plan->args, folder, r.cols, r.rows, r.tool, r.theme_mode, r.locale,
                     injection ? injection->wiring_in_use : nullptr, injection ? injection->hook_secret : ""};
  if (auto s = spawn_pty_session(app, state, session_map, spawn); !s) return fail("Failed to spawn PTY: " + s.error());
  // Sent only after a successful spawn, and with the folder really used, which may differ from the
  // one asked for.
  if (folder && !folder->empty()) emit_cwd(*app, r.session_id, *folder);
  return Status::success();
}

}  // namespace tasven::terminal
