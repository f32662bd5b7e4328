#include "pane_wiring/pane_wiring.h"

#include <unistd.h>

#include <mutex>
#include <map>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "hook_installer/hook_installer.h"
#include "pane_wiring/gemini_enablement.h"
#include "mcp_server/http/http_transport.h"
#include "mcp_server/mcp.h"
#include "pane_wiring/pane_context.h"
#include "pane_wiring/pane_owners.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/random.h"
#include "terminal/child_env.h"
#include "util/file_text.h"
#include "util/strict_json.h"
#include "util/utf8.h"

namespace tasven::mcp {

namespace {

constexpr std::string_view kLog = "[mcp] ";

bool is_ascii_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// TOML literal strings ('...') end at the next quote, cannot hold control characters other
// than tab, and must be UTF-8.
bool fits_toml_literal(std::string_view s) {
  if (!util::is_valid_utf8(s)) return false;
  for (unsigned char c : s)
    if (c == '\'' || (c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return !ec && fs::is_directory(dir, ec);
}

// Each step of a pane's wiring that fails ends it with one line on what and why.
bool wiring_step(const Status& done, const std::string& session_id) {
  if (!done) platform::log_line(kLog, done.error() + "; " + session_id + " starts without MCP wiring");
  return static_cast<bool>(done);
}

// A file of the pane's wiring, in a folder opened by open_own_folder: a link at its name is
// replaced, never written through.
Status write_into(const platform::UniqueFd& folder, const fs::path& folder_path, const std::string& name,
                  std::string_view content) {
  if (auto written = platform::write_file_atomic_at(folder.get(), name, content, platform::TargetLink::Replace);
      !written)
    return fail((folder_path / name).string() + ": " + written.error());
  return Status::success();
}

// Records this process as a maker of a piece of the pane's wiring, before the piece.
Status record_piece(const fs::path& records, const std::string& piece) {
  if (auto recorded = record_own_piece(records, piece); !recorded)
    return fail("cannot record this instance as a maker of its wiring (" + recorded.error() + ")");
  return Status::success();
}

// Whether this instance removes a piece with these records: it made the piece, and no other
// instance that runs has a record of it.
bool ours_alone(const std::vector<PieceRecord>& records) {
  bool made_here = false;
  for (const PieceRecord& r : records) {
    if (r.owner == PieceOwner::OtherRunning) return false;
    made_here = made_here || r.owner == PieceOwner::ThisProcess;
  }
  return made_here;
}

// Removes `piece` below `folder` when this instance made it and no other instance that runs
// has a record of it. Gives the records to forget once the rest of the piece is gone too (this
// instance's, and those of makers that have ended), or none while the piece stays this
// instance's (its removal failed). A piece left to another instance gives this instance's
// record alone.
std::optional<std::vector<PieceRecord>> remove_piece(const fs::path& folder, const fs::path& records,
                                                     const std::string& piece) {
  std::vector<PieceRecord> of_piece = piece_records(records, piece);
  const bool alone = ours_alone(of_piece);
  if (alone) {
    std::error_code ec;
    fs::remove_all(folder / piece, ec);
    if (!gone(folder / piece)) return std::nullopt;
  }
  std::erase_if(of_piece, [alone](const PieceRecord& r) {
    return !(r.owner == PieceOwner::ThisProcess || (alone && r.owner == PieceOwner::Ended));
  });
  return of_piece;
}

void forget_records(const fs::path& records, const std::vector<PieceRecord>& forgotten) {
  for (const PieceRecord& r : forgotten) forget_record(records, r.name);
}

std::map<std::string, base::McpEndpoint> endpoints_of(const std::map<std::string, base::StartedServer>& servers) {
  std::map<std::string, base::McpEndpoint> endpoints;
  for (const auto& [id, server] : servers) endpoints.emplace(id, server.endpoint);
  return endpoints;
}

// Whether the manifest at `path` was written by this process.
bool manifest_is_ours(const fs::path& path) {
  util::FileText file = util::read_file_text(path);
  if (!file.text) return false;
  auto doc = util::parse_json_strict(*file.text);
  if (!doc || !doc->is_object()) return false;
  auto pid = doc->find("pid");
  return pid != doc->end() && pid->is_number_unsigned() && pid->get<uint64_t>() == static_cast<uint64_t>(::getpid());
}

// A server's start writes the manifest whoever wrote it last; its end, only while the manifest
// is still this instance's (another's, written since, lists that one's servers).
enum class ManifestWrite { Always, IfOurs };

// The manifest lists every pane server of this process; a failure to write it only costs
// the mcp-status report, so it is not reported.
void write_manifest(const std::map<std::string, base::McpEndpoint>& panes, ManifestWrite when) {
  if (!platform::program_dir()) return;
  fs::path path = mcp_state_path();
  if (when == ManifestWrite::IfOurs && !manifest_is_ours(path)) return;
  std::string text = manifest_text(static_cast<uint32_t>(::getpid()), unix_now_secs(), panes);
  if (!make_dirs(path.parent_path())) return;
  platform::write_file_atomic(path, text, {}, platform::TempOnFailure::Remove, platform::TargetLink::Replace);
}

}  // namespace

std::string sanitize_pane_id(std::string_view session_id) {
  std::string out;
  out.reserve(session_id.size());
  for (size_t i = 0; i < session_id.size();) {
    auto c = static_cast<unsigned char>(session_id[i++]);
    if (is_ascii_word_char(c)) {
      out += static_cast<char>(c);
      continue;
    }
    out += '_';
    // The continuation bytes of a multi-byte character belong to the same "_".
    if (c >= 0xC0)
      for (int k = 0; k < 3 && i < session_id.size() && (static_cast<unsigned char>(session_id[i]) & 0xC0) == 0x80; ++k)
        ++i;
  }
  return out;
}

std::string gemini_extension_name(std::string_view session_id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out(kExtensionPrefix);
  for (char ch : session_id) {
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      out += ch;
    } else if (c == '-') {
      out += "--";
    } else {
      out += '-';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string claude_mcp_config_text(const std::string& url) {
  json server = {{"type", "http"}, {"url", url}};
  json doc = {{"mcpServers", {{std::string(kServerKey), server}}}};
  return util::pretty_json(doc);
}

std::optional<TurnReporting> turn_reporting(base::AppState& state) {
  state.hooks_installed.wait();
  const uint16_t port = state.hook_port.load();
  if (port == 0 || !terminal::hook_forwarder_still_private(state.hook_forwarder)) return std::nullopt;
  auto secret = platform::random_hex(terminal::kHookSecretBytes);
  if (!secret) {
    platform::log_line(kLog, "no secret for a pane's hook reports: " + secret.error());
    return std::nullopt;
  }
  return TurnReporting{hooks::hook_command(state.hook_forwarder), port, std::move(*secret)};
}

std::string gemini_hooks_text(const TurnReporting& r, const std::string& session_id) {
  json hook = {{"command", r.command},
               {"env",
                {{"TASVEN_CLI_HOOK_PORT", std::to_string(r.port)},
                 {"TASVEN_CLI_HOOK_TOKEN", r.secret},
                 {"TASVEN_CLI_TAB_ID", session_id},
                 {"TASVEN_CLI_TOOL", "gemini"}}},
               {"name", "tasven-cli"},
               {"type", "command"}};
  json entries = json::array({{{"hooks", json::array({hook})}}});
  return util::pretty_json(
      json{{"hooks",
            {{"AfterAgent", entries},
             {"AfterTool", entries},
             {"BeforeAgent", entries},
             {"BeforeTool", entries},
             {"SessionStart", entries}}}});
}

std::string gemini_extension_text(const std::string& url, const std::string& extension_name) {
  json doc = {{"contextFileName", "GEMINI.md"},
              {"description", "Tasven CLI multi-agent pane bridge"},
              {"mcpServers", {{std::string(kServerKey), {{"httpUrl", url}}}}},
              {"name", extension_name},
              {"version", "1.0.0"}};
  return util::pretty_json(doc);
}

std::string gemini_link_record_text(const fs::path& pane_folder) {
  json doc = {{"source", pane_folder.string()}, {"type", "link"}};
  return util::pretty_json(doc);
}

std::optional<std::vector<std::string>> codex_overrides(const std::string& url, const fs::path& instructions) {
  std::string path = instructions.string();
  if (!fits_toml_literal(url) || !fits_toml_literal(path)) return std::nullopt;
  const std::string server = "mcp_servers." + std::string(kServerKey);
  // Under --ask-for-approval on-request Codex 0.177 stops at every call of an MCP tool to ask
  // whether it may run, which holds a pane's agent up at each call of its own pane's server.
  return std::vector<std::string>{"-c", server + ".url='" + url + "'",
                                  "-c", server + ".default_tools_approval_mode='approve'",
                                  "-c", "model_instructions_file='" + path + "'"};
}

std::string manifest_text(uint32_t pid, uint64_t written_at, const std::map<std::string, base::McpEndpoint>& panes) {
  ojson list = ojson::array();
  for (const auto& [id, e] : panes)
    list.push_back(ojson{{"pane_id", id}, {"url", e.url}, {"port", e.port}, {"started_at", e.started_at}});
  ojson doc = ojson::object();
  doc["pid"] = pid;
  doc["written_at"] = written_at;
  doc["anonymous"] = nullptr;
  doc["panes"] = std::move(list);
  return util::pretty_json(doc);
}

asio::awaitable<Expected<base::McpEndpoint>> pane_server_endpoint(base::AppState& state,
                                                                    const std::string& session_id,
                                                                    const ServerStarter& start) {
  // A relaunch finds its server without waiting behind another pane's start.
  {
    auto held = co_await state.pane_servers_lock.lock();
    if (auto it = state.pane_servers.find(session_id); it != state.pane_servers.end()) {
      Expected<base::McpEndpoint> found = it->second.endpoint;
      co_return found;
    }
  }

  auto starting = co_await state.mcp_start_lock.lock();
  {
    auto held = co_await state.pane_servers_lock.lock();
    if (auto it = state.pane_servers.find(session_id); it != state.pane_servers.end()) {
      // Another launch of this pane started it while this one waited.
      Expected<base::McpEndpoint> found = it->second.endpoint;
      co_return found;
    }
  }

  std::optional<std::string> pane_id = session_id;
  auto start_op = start(std::move(pane_id), 0);
  Expected<base::StartedServer> started = co_await std::move(start_op);
  if (!started) {
    Expected<base::McpEndpoint> failed = fail("mcp spawn for " + session_id + ": " + started.error());
    co_return failed;
  }

  Expected<base::McpEndpoint> endpoint = started->endpoint;
  std::map<std::string, base::McpEndpoint> all;
  {
    auto held = co_await state.pane_servers_lock.lock();
    state.pane_servers[session_id] = std::move(*started);
    all = endpoints_of(state.pane_servers);
  }
  auto rewrite = [all = std::move(all)] { write_manifest(all, ManifestWrite::Always); };
  co_await util::run_on_pool(state.blocking, std::move(rewrite));
  co_return endpoint;
}

std::optional<terminal::PaneInjection> write_pane_files(const std::string& session_id, const std::string& tool,
                                                        const std::string& url,
                                                        const std::optional<TurnReporting>& reporting) {
  auto base = panes_dir();
  auto records = pane_folder_records();
  if (!base || !records) {
    platform::log_line(kLog, "no private folder for the pane files (" + (base ? records.error() : base.error()) +
                                 "); " + session_id + " starts without MCP wiring");
    return std::nullopt;
  }
  const std::string piece = sanitize_pane_id(session_id);
  const fs::path folder_path = *base / piece;
  if (!wiring_step(record_piece(*records, piece), session_id)) return std::nullopt;
  auto folder = platform::open_own_folder(folder_path);
  if (!wiring_step(folder ? Status::success() : Status(fail(folder.error())), session_id)) return std::nullopt;
  auto write = [&](const std::string& name, std::string_view content) {
    return wiring_step(write_into(*folder, folder_path, name, content), session_id);
  };

  terminal::PaneInjection injection;
  if (tool == "claude") {
    if (!write("claude-mcp.json", claude_mcp_config_text(url))) return std::nullopt;
    if (!write("claude-context.md", build_pane_context(session_id))) return std::nullopt;
    injection.claude_mcp_config = (folder_path / "claude-mcp.json").string();
    injection.claude_context_file = (folder_path / "claude-context.md").string();
  } else if (tool == "codex") {
    fs::path instructions = folder_path / "instructions.md";
    auto overrides = codex_overrides(url, instructions);
    if (!overrides) {
      platform::log_line(kLog, "the instructions path of " + session_id +
                                   " cannot be given to codex as a TOML string; it starts without MCP wiring");
      return std::nullopt;
    }
    if (!write("instructions.md", build_pane_context(session_id))) return std::nullopt;
    injection.codex_args = std::move(*overrides);
  } else if (tool == "gemini") {
    std::string name = gemini_extension_name(session_id);
    if (!write("gemini-extension.json", gemini_extension_text(url, name))) return std::nullopt;
    if (!write("GEMINI.md", build_pane_context(session_id))) return std::nullopt;
    if (reporting) {
      const fs::path hooks_path = folder_path / "hooks";
      auto hooks = platform::open_own_folder(hooks_path);
      if (!wiring_step(hooks ? Status::success() : Status(fail(hooks.error())), session_id)) return std::nullopt;
      if (!wiring_step(write_into(*hooks, hooks_path, "hooks.json", gemini_hooks_text(*reporting, session_id)),
                       session_id))
        return std::nullopt;
      injection.hook_secret = reporting->secret;
    }
    // Gemini CLI loads a linked extension from the folder its install record points at, and
    // every Gemini CLI of the user would load it unless it is kept off before it is linked.
    if (auto gemini = gemini_places()) {
      if (!wiring_step(record_piece(gemini->records, name), session_id)) return std::nullopt;
      if (auto off = keep_extension_off(gemini->extensions, name, gemini->made_mark); !off) {
        wiring_step(fail("the pane's extension cannot be kept from other Gemini CLI processes (" + off.error() + ")"),
                    session_id);
        return std::nullopt;
      }
      const fs::path link_path = gemini->extensions / name;
      auto link = platform::open_own_folder(link_path);
      if (!wiring_step(link ? Status::success() : Status(fail(link.error())), session_id)) return std::nullopt;
      if (!wiring_step(write_into(*link, link_path, ".gemini-extension-install.json",
                                  gemini_link_record_text(folder_path)),
                       session_id))
        return std::nullopt;
    }
    injection.gemini_extension = std::move(name);
  } else {
    return std::nullopt;
  }
  return injection;
}

void remove_pane_files(const std::vector<std::string>& session_ids) {
  if (auto gemini = gemini_places()) {
    // The entries that keep the links off go once their links are gone, and the records of
    // those links once their entries are: the next start takes an entry left behind by its
    // record. A link left to another instance keeps its entry.
    std::map<std::string, std::vector<PieceRecord>> unlinked;
    for (const std::string& id : session_ids) {
      std::string name = gemini_extension_name(id);
      auto forgotten = remove_piece(gemini->extensions, gemini->records, name);
      if (!forgotten) continue;
      if (gone(gemini->extensions / name))
        unlinked[name] = std::move(*forgotten);
      else
        forget_records(gemini->records, *forgotten);
    }
    auto unlinked_entry = [&unlinked](std::string_view n) { return unlinked.contains(std::string(n)); };
    Status dropped = Status::success();
    if (!unlinked.empty()) dropped = drop_enablement_entries(gemini->extensions, unlinked_entry, gemini->made_mark);
    if (dropped)
      for (const auto& [name, forgotten] : unlinked) forget_records(gemini->records, forgotten);
    else
      platform::log_line(kLog, "cannot remove the entries of the panes' extensions: " + dropped.error());
  }
  auto base = panes_dir();
  auto records = pane_folder_records();
  if (!base || !records) return;
  for (const std::string& id : session_ids)
    if (auto forgotten = remove_piece(*base, *records, sanitize_pane_id(id))) forget_records(*records, *forgotten);
}

namespace {

// Ends the pane's server once its wiring has no use left: the port closes, and the manifest (if
// it is still this instance's) no longer lists it. A launch that took a use meanwhile keeps the
// server; one that takes a use after finds none, and starts a new one.
asio::awaitable<void> end_unused_pane_server(base::AppState& state, std::string session_id) {
  base::StartedServer ended;
  std::map<std::string, base::McpEndpoint> rest;
  {
    auto held = co_await state.pane_servers_lock.lock();
    // That lock is held across file work: taken on the blocking pool.
    auto in_use = [&state, &session_id] {
      std::lock_guard uses(state.pane_wiring_uses.mutex);
      return state.pane_wiring_uses.value.contains(session_id);
    };
    if (co_await util::run_on_pool(state.blocking, std::move(in_use))) co_return;
    auto it = state.pane_servers.find(session_id);
    if (it == state.pane_servers.end()) co_return;
    ended = std::move(it->second);
    state.pane_servers.erase(it);
    rest = endpoints_of(state.pane_servers);
  }
  if (ended.stop) ended.stop();
  auto rewrite = [rest = std::move(rest)] { write_manifest(rest, ManifestWrite::IfOurs); };
  co_await util::run_on_pool(state.blocking, std::move(rewrite));
}

// Gives back one use of the pane's wiring; the last one removes its files and ends its server.
// Runs under the uses' lock.
void give_back_use(base::AppState& state, const std::string& session_id) {
  auto& uses = state.pane_wiring_uses.value;
  auto it = uses.find(session_id);
  if (it == uses.end()) return;  // removed already, at the program's end
  if (--it->second > 0) return;
  uses.erase(it);
  remove_pane_files({session_id});
  if (state.io) asio::co_spawn(*state.io, end_unused_pane_server(state, session_id), asio::detached);
}

// One use of a pane's wiring: a launch on its way, then the session it started. Taken before
// the launch looks for the pane's server, so that the server cannot end between the look and
// the use; given back off the io threads.
class PaneWiringUse {
 public:
  PaneWiringUse(base::AppState& state, std::string session_id) : state_(state), session_id_(std::move(session_id)) {
    std::lock_guard held(state_.pane_wiring_uses.mutex);
    ++state_.pane_wiring_uses.value[session_id_];
  }
  PaneWiringUse(const PaneWiringUse&) = delete;
  PaneWiringUse& operator=(const PaneWiringUse&) = delete;
  ~PaneWiringUse() {
    auto release = [&state = state_, id = std::move(session_id_)] {
      std::lock_guard held(state.pane_wiring_uses.mutex);
      give_back_use(state, id);
    };
    if (state_.blocking)
      asio::post(*state_.blocking, std::move(release));
    else
      release();
  }

 private:
  base::AppState& state_;
  std::string session_id_;
};

// Writes the files under the lock that their removal takes.
std::optional<terminal::PaneInjection> write_used_pane_files(base::AppState& state, const std::string& session_id,
                                                             const std::string& tool, const std::string& url) {
  // Waits for the hook installer, before the lock that every pane's files share.
  std::optional<TurnReporting> reporting = tool == "gemini" ? turn_reporting(state) : std::nullopt;
  std::lock_guard held(state.pane_wiring_uses.mutex);
  return write_pane_files(session_id, tool, url, reporting);
}

}  // namespace

void remove_run_pane_files(base::AppState& state) {
  std::lock_guard held(state.pane_wiring_uses.mutex);
  std::vector<std::string> ids;
  for (const auto& [session_id, count] : state.pane_wiring_uses.value) ids.push_back(session_id);
  remove_pane_files(ids);
  state.pane_wiring_uses.value.clear();
}

asio::awaitable<Expected<std::optional<terminal::PaneInjection>>> inject_pane_mcp(base::AppState& state,
                                                                                 std::string session_id,
                                                                                 std::string tool,
                                                                                 ServerStarter start) {
  using Result = Expected<std::optional<terminal::PaneInjection>>;
  if (tool != "claude" && tool != "codex" && tool != "gemini") {
    Result none = std::optional<terminal::PaneInjection>{};
    co_return none;
  }
  // Given back at the end unless the files were written: a pane whose wiring fails leaves
  // neither files nor a server behind. Its lock is held across file work: taken on the
  // blocking pool.
  auto take_use = [&state, session_id] { return std::make_shared<const PaneWiringUse>(state, session_id); };
  std::shared_ptr<const PaneWiringUse> use = co_await util::run_on_pool(state.blocking, std::move(take_use));
  Expected<base::McpEndpoint> endpoint = co_await pane_server_endpoint(state, session_id, start);
  if (!endpoint) {
    Result failed = fail(endpoint.error());
    co_return failed;
  }
  auto files = [&state, session_id, tool, url = endpoint->url] {
    return write_used_pane_files(state, session_id, tool, url);
  };
  std::optional<terminal::PaneInjection> injection = co_await util::run_on_pool(state.blocking, std::move(files));
  if (injection) injection->wiring_in_use = std::move(use);
  Result out = std::move(injection);
  co_return out;
}

}  // namespace tasven::mcp
