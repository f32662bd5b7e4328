#include "mcp_server/pane_ids.h"

#include <algorithm>

#include "util/escapes.h"
#include "util/utf8.h"

namespace tasven::mcp {

namespace {

bool all_ascii_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

std::optional<size_t> find_pane_marker(std::string_view id) {
  size_t at = id.find(kPaneMarker);
  if (at == std::string_view::npos) return std::nullopt;
  return at;
}

std::string short_pane_id(std::string_view id) {
  auto at = find_pane_marker(id);
  if (!at) return std::string(id);
  return std::string(id.substr(*at + 2));  // from the "pane-" of the marker
}

std::string tab_of_pane(std::string_view id) {
  auto at = find_pane_marker(id);
  if (!at) return std::string(id);
  return std::string(id.substr(0, *at));
}

bool same_tab(std::string_view tab, std::string_view id) { return tab_of_pane(id) == tab; }

std::string resolve_target_pane(std::string_view target, const std::optional<std::string>& own_id) {
  if (find_pane_marker(target) || !own_id) return std::string(target);
  const std::string tab = tab_of_pane(*own_id);
  constexpr std::string_view kShortPrefix = "pane-";
  if (target.starts_with(kShortPrefix) && all_ascii_digits(target.substr(kShortPrefix.size())))
    return tab + std::string(kPaneMarker) + std::string(target.substr(kShortPrefix.size()));
  if (!target.empty() && all_ascii_digits(target)) return tab + std::string(kPaneMarker) + std::string(target);
  return std::string(target);
}

PaneSnapshot snapshot_pane(const std::string& id, const terminal::TerminalSession& session) {
  PaneSnapshot snap;
  snap.id = id;
  snap.tool = session.tool;
  auto activity = session.activity ? session.activity->lock() : std::nullopt;
  if (activity) {
    snap.status = (*activity)->status;
    snap.last_output_at = (*activity)->last_output_at;
  } else {
    snap.status = "unknown";
    snap.last_output_at = terminal::Clock::now();
  }
  return snap;
}

std::optional<std::vector<PaneSnapshot>> snapshot_panes(const terminal::SessionMapHandle& map) {
  auto sessions = map->lock();
  if (!sessions) return std::nullopt;
  std::vector<PaneSnapshot> out;
  out.reserve((*sessions)->size());
  for (const auto& [id, session] : **sessions)
    if (session) out.push_back(snapshot_pane(id, *session));
  return out;
}

std::string join_entries(const std::vector<std::string>& entries) {
  size_t total = 0;
  for (const auto& e : entries) total += e.size();
  std::string text;
  text.reserve(total);
  for (const auto& e : entries) text += e;
  return text;
}

std::string plain_text(std::string text) {
  // strip_escapes wants valid UTF-8; the entries normally are, but a pane's output must
  // never be able to break an answer.
  if (!util::is_valid_utf8(text)) text = util::decode_utf8_lossy(text);
  return util::strip_escapes(text);
}

std::string last_lines(std::string_view text, size_t n) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));  // a final line keeps its "\r"
      break;
    }
    std::string_view line = text.substr(start, nl - start);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = nl + 1;
  }
  size_t first = lines.size() > n ? lines.size() - n : 0;
  std::string out;
  for (size_t i = first; i < lines.size(); ++i) {
    if (i > first) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace tasven::mcp
