#include "mcp_server/pane_tools.h"

#include "mcp_server/mcp.h"
#include "mcp_server/agent_screen.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "util/json_text.h"
#include "util/utf8.h"

namespace tasven::mcp {

namespace {

constexpr size_t kDefaultLines = 200;
constexpr size_t kMaxLines = 2000;

const char* state_of(const PaneSnapshot& pane) {
  // An agent still starting cannot take a request, whatever its output looks like.
  if (!pane.ready) return "starting";
  // Its user holds it, not a request: a text typed now would answer a question put to them, or
  // be taken by the box's other mode.
  if (pane.held_by_user) return "waiting_for_user";
  const std::string& status = pane.status;
  if (status == "working") return "busy";
  if (status.empty() || status == "unknown") return "empty";
  return "idle";  // "wait_input" and anything the monitor may report in future
}

// A string member's value as the pretty printer writes it.
void append_string_value(std::string& out, std::string_view text) {
  if (util::is_valid_utf8(text))
    util::append_json_string(out, text);
  else  // the printer's replacement of invalid bytes
    out += ojson(text).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

}  // namespace

std::string pretty_text(const json& value) { return value.dump(2, ' ', false, json::error_handler_t::replace); }
std::string compact_text(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

std::string failure_text(const std::string& message) {
  return compact_text(json{{"status", "failed"}, {"error", message}});
}

std::string whoami(const McpPaneServer& server) {
  if (server.pane_id) return pretty_text(json{{"pane_id", short_pane_id(*server.pane_id)}});
  return compact_text(json{
      {"role", "admin"},
      {"scope", "all-panes"},
      {"note",
       "Hyper-Agent endpoint \u2014 list_panes returns every pane across every tab; send_to_pane accepts any pane "
       "id. From the target pane's POV, your input arrives as plain stdin, indistinguishable from human typing."},
  });
}

std::string pane_rows(const std::vector<PaneSnapshot>& snapshots, const std::optional<std::string>& own_id,
                      terminal::Clock::time_point now, uint64_t unix_now) {
  // A pane server lists its own tab, where the short id names one pane. The global server
  // lists every tab, where "pane-1" is in each of them: its rows carry the full session id,
  // the one form its send_to_pane and read_pane can resolve.
  struct Row {
    const PaneSnapshot* snap;
    std::string shown_id;
    std::string short_id;
  };
  std::vector<Row> rows;
  rows.reserve(snapshots.size());
  for (const auto& s : snapshots) {
    std::string short_id = short_pane_id(s.id);
    rows.push_back({&s, own_id ? short_id : s.id, short_id});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.shown_id < b.shown_id; });

  // Written as the pretty printer (two-space indent) writes the array of row objects; the
  // answer of every list_panes call, so no document is built on the way.
  const std::optional<std::string> own_tab = own_id ? std::optional(tab_of_pane(*own_id)) : std::nullopt;
  std::string out = "[";
  out.reserve(rows.size() * 160 + 4);
  bool first = true;
  for (const auto& r : rows) {
    if (own_tab && !same_tab(*own_tab, r.snap->id)) continue;
    auto elapsed = r.snap->last_output_at > now
                       ? 0
                       : std::chrono::duration_cast<std::chrono::seconds>(now - r.snap->last_output_at).count();
    uint64_t elapsed_secs = static_cast<uint64_t>(elapsed);
    out += first ? "\n  {\n    \"id\": " : ",\n  {\n    \"id\": ";
    first = false;
    append_string_value(out, r.shown_id);
    out += ",\n    \"title\": ";
    append_string_value(out, r.short_id);
    out += ",\n    \"cli\": ";
    append_string_value(out, r.snap->tool ? std::string_view(*r.snap->tool) : std::string_view("shell"));
    out += ",\n    \"state\": \"";
    out += state_of(*r.snap);
    out += "\",\n    \"last_activity_at\": ";
    out += std::to_string(unix_now > elapsed_secs ? unix_now - elapsed_secs : 0);
    if (own_id && r.snap->id == *own_id) out += ",\n    \"is_self\": true";
    out += "\n  }";
  }
  out += first ? "]" : "\n]";
  return out;
}

boost::asio::awaitable<std::string> list_panes(McpPaneServer server) {
  // The snapshot only copies a few fields under locks that nobody holds across a wait, so it
  // runs right here: a trip to the blocking pool and back would cost more than the work and
  // would keep the answer from leaving with the response head.
  auto snaps = snapshot_panes(server.state->session_map);
  // A poisoned map lists nothing rather than failing the call.
  std::vector<PaneSnapshot> none;
  auto& list = snaps ? *snaps : none;
  // Whether an agent waits for its user (a question, its box in another mode) shows only on its
  // screen, read apart.
  for (auto& snap : list) {
    if (!snap.ready || !box_known(snap.tool)) continue;
    auto step = [map = server.state->session_map, id = snap.id, reader = server.state->screen_reader] {
      return pane_held_by_user(map, id, *reader);
    };
    // Not shared with a hand-over's look for a question alone: another mode is no question.
    auto held = co_await server.state->readings->read<bool>(server.client, snap.id, "held by its user", std::move(step));
    snap.held_by_user = held && *held && **held;
  }
  co_return pane_rows(list, server.pane_id, terminal::Clock::now(), unix_now_secs());
}

Expected<PaneTail> read_pane_tail(const terminal::SessionMapHandle& map, const std::string& id, size_t n,
                                  ScreenReader& reader) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  KeptOutput kept;
  {
    auto buffer = (*session)->output_buffer->lock();
    if (!buffer) return fail(kBufferPoisoned);
    kept = copy_output(**buffer);
  }
  bool idle = false;
  if (auto activity = (*session)->activity->lock()) idle = (*activity)->ready && (*activity)->status == "wait_input";
  // An agent that asks its user a question, or whose box is in another mode, waits for them,
  // not for a request.
  if (idle)
    if (auto box = pane_box(**session, reader); box && held_by_user(box->shows)) idle = false;
  return PaneTail{pane_text(shown_lines(kept, reader), n), idle};
}

boost::asio::awaitable<std::string> read_pane(McpPaneServer server, ReadPaneArgs args) {
  std::string target = resolve_target_pane(args.id, server.pane_id);
  size_t n = args.last_n_lines ? static_cast<size_t>(std::min<uint64_t>(*args.last_n_lines, kMaxLines)) : kDefaultLines;
  auto map = server.state->session_map;
  auto step = [map, target, n, reader = server.state->screen_reader] { return read_pane_tail(map, target, n, *reader); };
  const std::string key = "last " + std::to_string(n);
  auto tail = co_await server.state->readings->read<PaneTail>(server.client, target, key, std::move(step));
  if (!tail) co_return failure_text(server.state->readings->refused_text());
  if (!*tail) co_return failure_text(tail->error());
  co_return pretty_text(json{{"is_idle", (*tail)->is_idle}, {"output", (*tail)->output}});
}

}  // namespace tasven::mcp
