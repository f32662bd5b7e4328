/*
 * Gives a claude, codex or gemini pane an MCP server of its own and the files that lead its agent
 * there, and removes those files after their last use. inject_pane_mcp gets the endpoint from
 * pane_server_endpoint, then writes the files on the blocking pool; the injection it returns holds
 * a PaneFilesUse, whose destruction gives the use back. Launches, releases and the final sweep all
 * take pane_file_users.mutex, so a folder is not deleted while another launch writes it. Every
 * piece on disk is recorded before it is made, and its record is dropped only after the piece is
 * gone, because removal goes by the records.
 */
#include "mcp_server/pane_wiring.h"

#include <unistd.h>

#include <mutex>
#include <set>

#include <boost/asio/post.hpp>
#include <nlohmann/json.hpp>

#include "hook_installer/hook_installer.h"
#include "mcp_server/gemini_enablement.h"
#include "mcp_server/pane_owners.h"
#include "mcp_server/mcp.h"
#include "mcp_server/http_transport.h"
#include "mcp_server/pane_context.h"
#include "util/file_text.h"
#include "platform/log.h"
#include "platform/paths.h"
#include "platform/atomic_file.h"
#include "util/utf8.h"

namespace tasven::mcp {

namespace {

constexpr std::string_view kLog = "[mcp] ";

// A coroutine of its own, so that the plain lambda in real_server_starter can hand back this
// failure through the same awaitable type as a real start.
asio::awaitable<Expected<base::McpEndpoint>> no_runtime() {
  Expected<base::McpEndpoint> out = fail("the async runtime is not running");
  co_return out;
}

// Explicit ranges keep the test independent of the locale. "_" is not in the set, yet
// sanitize_pane_id still gives "_" for it, as the replacement.
bool is_ascii_word_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// TOML literal strings ('...') end at the next quote, cannot hold control characters other
// than tab, and must be UTF-8.
bool fits_toml_literal(std::string_view s) {
  if (!util::is_valid_utf8(s)) return false;
  // The unsigned type matters: where char is signed, a UTF-8 byte such as 0xC3 would be negative,
  // count as below 0x20 and refuse every non-ASCII path.
  for (unsigned char c : s)
    if (c == '\'' || (c < 0x20 && c != '\t') || c == 0x7F) return false;
  return true;
}

bool write_file(const fs::path& path, std::string_view content) {
  return static_cast<bool>(platform::write_file_atomic(path, content));
}

// create_directories returns false for a folder that already exists, so success is judged by the
// error code and by what is at the path afterwards.
bool make_dirs(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  return !ec && fs::is_directory(dir, ec);
}

// Records this process as the maker of a piece of the pane's wiring, before the piece.
bool record_piece(const Expected<fs::path>& records, const std::string& piece, const std::string& session_id) {
  // A missing records folder is folded into the same failure as a record that could not be
  // written. Callers must stop on false: a piece made without its record would be passed over by
  // remove_pane_files and stay behind.
  Status recorded = records ? record_own_piece(*records, piece) : Status(fail(records.error()));
  if (!recorded)
    platform::log_line(kLog, "cannot record this instance as the maker of the wiring of " + session_id + " (" +
                                 recorded.error() + "); it starts without MCP wiring");
  return static_cast<bool>(recorded);
}

// The manifest lists every pane server of this process; a failure to write it only costs
// the mcp-status report, so it is not reported.
void write_manifest(const std::map<std::string, base::McpEndpoint>& panes) {
  if (!platform::program_dir()) return;
  fs::path path = mcp_state_path();
  std::string text = manifest_text(static_cast<uint32_t>(::getpid()), unix_now_secs(), panes);
  if (!make_dirs(path.parent_path())) return;
  write_file(path, text);
}

}  // namespace

// The returned function keeps a reference to the state, which must outlive it. The io_context is
// looked up at each call, so a starter may be built before the runtime exists.
ServerStarter real_server_starter(base::AppState& state) {
  return [&state](std::optional<std::string> pane_id, uint16_t port) -> asio::awaitable<Expected<base::McpEndpoint>> {
    if (!state.io) return no_runtime();
    auto shared = std::make_shared<const McpServerState>(McpServerState{state.session_map, state.blocking});
    return start_mcp_server(*state.io, std::move(pane_id), std::move(shared), port);
  };
}

std::string sanitize_pane_id(std::string_view session_id) {
  std::string out;
  out.reserve(session_id.size());
  for (size_t i = 0; i < session_id.size();) {
    // The index moves on here, not in the loop header, because a replaced character may use up
    // more than one byte.
    auto c = static_cast<unsigned char>(session_id[i++]);
    if (is_ascii_word_char(c)) {
      out += static_cast<char>(c);
      continue;
    }
    // "é" is C3 A9: C3 gives the "_" and A9 is skipped below. A stray A9 without a lead byte is
    // not skipped and gets a "_" of its own. Three is the most continuation bytes a UTF-8
    // character has.
    out += '_';
    // The continuation bytes of a multi-byte character belong to the same "_".
    if (c >= 0xC0)
      for (int k = 0; k < 3 && i < session_id.size() && (static_cast<unsigned char>(session_id[i]) & 0xC0) == 0x80; ++k)
        ++i;
  }
  return out;
}

// The encoding can be read back from left to right: after the prefix, a "-" is followed either by
// another "-" or by exactly two hex digits, so two different ids cannot give one name. No
// upper-case letter is ever written, so ignoring case merges nothing.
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
      // High half first: "T" is 0x54, so 5 and then 4 follow the dash, giving "-54".
      out += '-';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Only builds the path; the folder itself comes into being when write_pane_files makes a pane's
// folder below it.
Expected<fs::path> panes_dir() {
  auto base = platform::runtime_dir();
  if (!base) return fail(base.error());
  return *base / "panes";
}

std::optional<fs::path> gemini_extensions_dir() {
  auto home = platform::home_dir();
  if (!home) return std::nullopt;
  return *home / ".gemini" / "extensions";
}

// The wiring code dereferences this result unchecked once gemini_extensions_dir has given a
// folder, so it must not be empty while there is a home folder.
std::optional<fs::path> gemini_enablement_made_mark() {
  auto program = platform::program_dir();
  if (!program) return std::nullopt;
  return *program / "gemini-enablement-made";
}

std::string claude_mcp_config_text(const std::string& url) {
  json server = {{"type", "http"}, {"url", url}};
  // nlohmann::json turns a brace list into an object only when each element is a pair that starts
  // with a string; the extra braces make the server key such a pair.
  json doc = {{"mcpServers", {{std::string(kServerKey), server}}}};
  return util::pretty_json(doc);
}

// The name must be the one used for the link folder, the enablement rule and the injection;
// write_pane_files computes it once for all of them. The context file named here is written beside
// this one.
std::string gemini_extension_text(const std::string& url, const std::string& extension_name) {
  json doc = {{"contextFileName", "GEMINI.md"},
              {"description", "Tasven CLI multi-agent pane bridge"},
              {"mcpServers", {{std::string(kServerKey), {{"httpUrl", url}}}}},
              {"name", extension_name},
              {"version", "1.0.0"}};
  return util::pretty_json(doc);
}

std::optional<TurnReporting> turn_reporting(base::AppState& state) {
  // Blocks the calling thread, so call this from the pool and not from an io thread. The port and
  // the script path are read only after the wait, when the installer has finished with them.
  state.hooks_installed.wait();
  const uint16_t port = state.hook_port.load();
  if (port == 0 || state.hook_forwarder.empty()) return std::nullopt;
  return TurnReporting{hooks::hook_command(state.hook_forwarder), port, state.hook_token};
}

std::string gemini_hooks_text(const TurnReporting& r, const std::string& session_id) {
  json hook = {{"command", r.command},
               {"env",
                {{"TASVEN_CLI_HOOK_PORT", std::to_string(r.port)},
                 {"TASVEN_CLI_HOOK_TOKEN", r.token},
                 {"TASVEN_CLI_TAB_ID", session_id},
                 {"TASVEN_CLI_TOOL", "gemini"}}},
               {"name", "tasven-cli"},
               {"type", "command"}};
  // Both events share one entry list. The arrays are spelled out because a bare brace list of
  // string-led pairs would become an object.
  json entries = json::array({{{"hooks", json::array({hook})}}});
  return util::pretty_json(json{{"hooks", {{"AfterAgent", entries}, {"BeforeAgent", entries}}}});
}

std::string gemini_link_record_text(const fs::path& pane_folder) {
  json doc = {{"source", pane_folder.string()}, {"type", "link"}};
  return util::pretty_json(doc);
}

// A literal string has no escapes, so a value that does not fit can only be refused, not
// rewritten. A path with an apostrophe, for example, gives no overrides at all.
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

// Uses the ordered JSON type, so the keys stay in the order written here, while the panes come in
// the order of their session ids, from the map.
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

// The references must stay valid across every wait; inject_pane_mcp ensures that by owning the id
// and the starter in its own coroutine frame.
asio::awaitable<Expected<base::McpEndpoint>> pane_server_endpoint(base::AppState& state,
                                                                    const std::string& session_id,
                                                                    const ServerStarter& start) {
  // A relaunch finds its server without waiting behind another pane's start.
  {
    auto held = co_await state.pane_servers_lock.lock();
    if (auto it = state.pane_servers.find(session_id); it != state.pane_servers.end()) {
      Expected<base::McpEndpoint> found = it->second;
      co_return found;
    }
  }

  // Held to the end of the function, so servers start one at a time and the manifests are written
  // in the order of their snapshots; otherwise an older list could replace a newer one.
  // pane_servers_lock is taken only briefly inside it, which keeps lookups free during a slow
  // start.
  auto starting = co_await state.mcp_start_lock.lock();
  {
    auto held = co_await state.pane_servers_lock.lock();
    if (auto it = state.pane_servers.find(session_id); it != state.pane_servers.end()) {
      // Another launch of this pane started it while this one waited.
      Expected<base::McpEndpoint> found = it->second;
      co_return found;
    }
  }

  std::optional<std::string> pane_id = session_id;
  auto start_op = start(std::move(pane_id), 0);
  Expected<base::McpEndpoint> started = co_await std::move(start_op);
  // Nothing has been recorded at this point, so the next launch of the pane tries a fresh start.
  if (!started) {
    Expected<base::McpEndpoint> failed = fail("mcp spawn for " + session_id + ": " + started.error());
    co_return failed;
  }

  std::map<std::string, base::McpEndpoint> all;
  {
    auto held = co_await state.pane_servers_lock.lock();
    state.pane_servers[session_id] = *started;
    // Copied under the lock, so that the file can be written on the pool without holding it.
    all = state.pane_servers;
  }
  auto rewrite = [all = std::move(all)] { write_manifest(all); };
  co_await util::run_on_pool(state.blocking, std::move(rewrite));
  co_return started;
}

std::optional<terminal::PaneInjection> write_pane_files(const std::string& session_id, const std::string& tool,
                                                        const std::string& url,
                                                        const std::optional<TurnReporting>& reporting) {
  auto base = panes_dir();
  if (!base) {
    platform::log_line(kLog, "no private folder for the pane files (" + base.error() + "); " + session_id +
                                 " starts without MCP wiring");
    return std::nullopt;
  }
  const std::string piece = sanitize_pane_id(session_id);
  const fs::path folder = *base / piece;
  const std::string context = build_pane_context(session_id);
  // The order of the two calls counts: the record comes first, and without it no folder is made.
  // Later failures return without cleaning up; the entry in pane_file_users lets a later removal
  // find what was left.
  if (!record_piece(pane_folder_records(), piece, session_id) || !make_dirs(folder)) return std::nullopt;

  terminal::PaneInjection injection;
  if (tool == "claude") {
    fs::path config = folder / "claude-mcp.json";
    if (!write_file(config, claude_mcp_config_text(url))) return std::nullopt;
    injection.claude_mcp_config = config.string();
  } else if (tool == "codex") {
    fs::path instructions = folder / "instructions.md";
    // Built before the file is written, so a path that codex cannot be given leaves no
    // instructions file.
    auto overrides = codex_overrides(url, instructions);
    if (!overrides) {
      platform::log_line(kLog, "the instructions path of " + session_id +
                                   " cannot be given to codex as a TOML string; it starts without MCP wiring");
      return std::nullopt;
    }
    if (!write_file(instructions, context)) return std::nullopt;
    injection.codex_args = std::move(*overrides);
  } else if (tool == "gemini") {
    std::string name = gemini_extension_name(session_id);
    if (!write_file(folder / "gemini-extension.json", gemini_extension_text(url, name))) return std::nullopt;
    if (!write_file(folder / "GEMINI.md", context)) return std::nullopt;
    if (reporting && (!make_dirs(folder / "hooks") ||
                      !write_file(folder / "hooks" / "hooks.json", gemini_hooks_text(*reporting, session_id))))
      return std::nullopt;
    // Gemini CLI loads a linked extension from the folder its install record points at, and
    // every Gemini CLI of the user would load it unless it is kept off before it is linked.
    if (auto extensions = gemini_extensions_dir()) {
      // The link has a record of its own, under the extension's name and apart from the folder's,
      // because the two are removed separately.
      if (!record_piece(*gemini_extension_records(), name, session_id)) return std::nullopt;
      if (auto off = keep_extension_off(*extensions, name, *gemini_enablement_made_mark()); !off) {
        platform::log_line(kLog, "the pane's extension cannot be kept from other Gemini CLI processes (" +
                                     off.error() + "); " + session_id + " starts without MCP wiring");
        return std::nullopt;
      }
      fs::path link = *extensions / name;
      if (!make_dirs(link)) return std::nullopt;
      // Comes last, when the folder it points at is complete and the rule that keeps the extension
      // off is in place.
      if (!write_file(link / ".gemini-extension-install.json", gemini_link_record_text(folder))) return std::nullopt;
    }
    injection.gemini_extension = std::move(name);
  } else {
    return std::nullopt;
  }
  return injection;
}

// Takes no lock itself; both callers hold pane_file_users.mutex. The links go first and the
// folders second, and a failure with the links or their entries does not hold the folders back.
void remove_pane_files(const std::vector<std::string>& session_ids) {
  // A piece goes when this process made it, or an instance that wired the same pane since
  // has ended; without a record nothing of it was made (a tool without the piece, or a write
  // that failed first).
  auto ours = [](const fs::path& records, const std::string& piece) {
    PieceOwner owner = piece_owner(records, piece);
    return owner == PieceOwner::ThisProcess || owner == PieceOwner::Ended;
  };
  auto extensions = gemini_extensions_dir();
  auto extension_records = gemini_extension_records();
  if (extensions && extension_records) {
    std::set<std::string> unlinked;
    for (const std::string& id : session_ids) {
      std::string name = gemini_extension_name(id);
      if (!ours(*extension_records, name)) continue;
      std::error_code ec;
      // The error code is not consulted: what is on disk afterwards decides. A link that was
      // already missing therefore counts as unlinked, and its entry and record are cleaned up too.
      fs::remove_all(*extensions / name, ec);
      // While the link stays, so does the rule that keeps it off.
      if (fs::symlink_status(*extensions / name, ec).type() == fs::file_type::not_found)
        unlinked.insert(std::move(name));
    }
    auto unlinked_entry = [&unlinked](std::string_view n) { return unlinked.contains(std::string(n)); };
    Status dropped = Status::success();
    // All names go in one call, and with nothing unlinked the enablement file is left alone.
    if (!unlinked.empty()) dropped = drop_enablement_entries(*extensions, unlinked_entry, *gemini_enablement_made_mark());
    // The record stays with an entry that could not go: the next start takes both.
    if (dropped)
      for (const std::string& name : unlinked) forget_piece(*extension_records, name);
    else
      platform::log_line(kLog, "cannot remove the entries of the panes' extensions: " + dropped.error());
  }
  auto base = panes_dir();
  auto records = pane_folder_records();
  if (!base || !records) return;
  for (const std::string& id : session_ids) {
    const std::string piece = sanitize_pane_id(id);
    if (!ours(*records, piece)) continue;
    std::error_code ec;
    fs::remove_all(*base / piece, ec);
    // Removing a folder that does not exist is no error, so its record goes as well. After a real
    // error the record stays, so a later removal can still claim the folder.
    if (!ec) forget_piece(*records, piece);
  }
}

// The mutex is held through the removal itself, so a relaunch of the same pane waits and then
// writes its files afresh.
void release_pane_files(base::AppState& state, const std::string& session_id) {
  std::lock_guard held(state.pane_file_users.mutex);
  auto& users = state.pane_file_users.value;
  auto it = users.find(session_id);
  // The zero test also keeps the unsigned count from wrapping around at the decrement below.
  if (it == users.end() || it->second == 0) return;  // removed already, at the program's end
  // With two launches of one pane the count is 2: the first release makes it 1 and returns, the
  // second makes it 0 and goes on to remove the files.
  if (--it->second > 0) return;
  users.erase(it);
  remove_pane_files({session_id});
}

void remove_run_pane_files(base::AppState& state) {
  std::lock_guard held(state.pane_file_users.mutex);
  std::vector<std::string> ids;
  // The count is ignored on purpose: entries at 0, left by failed writes, are collected too.
  for (const auto& [session_id, count] : state.pane_file_users.value) ids.push_back(session_id);
  remove_pane_files(ids);
  // With the map empty, a PaneFilesUse destroyed later finds no entry, and its release does
  // nothing.
  state.pane_file_users.value.clear();
}

namespace {

// One use of a pane's files; the last one given back removes them, off the io threads.
class PaneFilesUse {
 public:
  PaneFilesUse(base::AppState& state, std::string session_id) : state_(state), session_id_(std::move(session_id)) {}
  // A copy would give the same use back twice, so holders share a single object through a
  // shared_ptr.
  PaneFilesUse(const PaneFilesUse&) = delete;
  PaneFilesUse& operator=(const PaneFilesUse&) = delete;
  ~PaneFilesUse() {
    // Captures the state and the id, not this: the object is gone by the time the pool runs the
    // task. The state must still be alive then.
    auto release = [&state = state_, id = std::move(session_id_)] { release_pane_files(state, id); };
    if (state_.blocking)
      asio::post(*state_.blocking, std::move(release));
    else
      release();
  }

 private:
  base::AppState& state_;
  std::string session_id_;
};

// Writes the files under the lock that their removal takes, and counts the use.
std::optional<terminal::PaneInjection> write_used_pane_files(base::AppState& state, const std::string& session_id,
                                                             const std::string& tool, const std::string& url) {
  // Waits for the hook installer, before the lock that every pane's files share.
  std::optional<TurnReporting> reporting = tool == "gemini" ? turn_reporting(state) : std::nullopt;
  // Held while the files are written, so a release of the same pane's previous use either finishes
  // before the write or sees the new count.
  std::lock_guard held(state.pane_file_users.mutex);
  // Recorded before writing: what a failed write leaves goes at the program's end.
  uint32_t& users = state.pane_file_users.value[session_id];
  std::optional<terminal::PaneInjection> injection = write_pane_files(session_id, tool, url, reporting);
  if (!injection) return std::nullopt;
  // Counted only on success, since a failed launch returns no PaneFilesUse to give the use back. A
  // failed first launch leaves the entry at 0, and a failed relaunch leaves the count of earlier
  // ones unchanged.
  ++users;
  injection->files_in_use = std::make_shared<const PaneFilesUse>(state, session_id);
  return injection;
}

}  // namespace

// Has three outcomes: an error when no server could be had, an empty optional when the pane starts
// without wiring, and an injection. Only the first is a failure to the caller.
asio::awaitable<Expected<std::optional<terminal::PaneInjection>>> inject_pane_mcp(base::AppState& state,
                                                                                 std::string session_id,
                                                                                 std::string tool,
                                                                                 ServerStarter start) {
  using Result = Expected<std::optional<terminal::PaneInjection>>;
  if (tool != "claude" && tool != "codex" && tool != "gemini") {
    Result none = std::optional<terminal::PaneInjection>{};
    co_return none;
  }
  Expected<base::McpEndpoint> endpoint = co_await pane_server_endpoint(state, session_id, start);
  if (!endpoint) {
    Result failed = fail(endpoint.error());
    co_return failed;
  }
  auto files = [&state, session_id, tool, url = endpoint->url] {
    return write_used_pane_files(state, session_id, tool, url);
  };
  // Runs on the pool because this step may wait for the hook installer and for the shared mutex,
  // and writes to disk.
  std::optional<terminal::PaneInjection> injection = co_await util::run_on_pool(state.blocking, std::move(files));
  Result out = std::move(injection);
  co_return out;
}

}  // namespace tasven::mcp
