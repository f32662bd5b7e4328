#include "mcp_server/pane_ids.h"

#include <algorithm>
#include <iterator>

#include "platform/log.h"
#include "terminal/spawn_session.h"
#include "util/escapes.h"
#include "util/screen_play.h"
#include "util/screen_text.h"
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

Expected<std::shared_ptr<terminal::TerminalSession>> find_session(const terminal::SessionMapHandle& map,
                                                                  const std::string& id) {
  auto sessions = map->lock();
  if (!sessions) return fail(kMapPoisoned);
  auto it = (*sessions)->find(id);
  if (it == (*sessions)->end() || !it->second) return fail(pane_not_found(id));
  return it->second;
}

PaneSnapshot snapshot_pane(const std::string& id, const terminal::TerminalSession& session) {
  PaneSnapshot snap;
  snap.id = id;
  snap.tool = session.tool;
  auto activity = session.activity ? session.activity->lock() : std::nullopt;
  if (activity) {
    snap.status = (*activity)->status;
    snap.last_output_at = (*activity)->last_output_at;
    snap.ready = (*activity)->ready;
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

KeptOutput copy_output(const terminal::OutputBuffer& buffer) {
  return KeptOutput{{buffer.entries.begin(), buffer.entries.end()}, buffer.appended - buffer.entries.size(),
                    buffer.sizes};
}

namespace {

// The output with its escape sequences and control characters removed, as lines: what a reading gives when the
// screen reader cannot be had. Words a program spaced with cursor moves run together here,
// but nothing the pane printed is lost.
std::vector<std::string> stripped_lines(std::vector<std::string>::const_iterator from,
                                        std::vector<std::string>::const_iterator to) {
  std::string text;
  for (auto it = from; it != to; ++it) text += *it;
  // strip_escapes wants valid UTF-8; the entries normally are, but a pane's output must
  // never be able to break an answer.
  if (!util::is_valid_utf8(text)) text = util::decode_utf8_lossy(text);
  text = util::strip_escapes(text);
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    // Carriage returns, bells, shifts and the like say nothing to a reader; tabs stay.
    std::string line = text.substr(start, nl - start);
    std::erase_if(line, [](char c) { return (static_cast<unsigned char>(c) < 0x20 && c != '\t') || c == 0x7F; });
    lines.push_back(std::move(line));
    start = nl + 1;
  }
  return lines;
}

// The readings of one play of `kept`: with `marked_at` (an index into its entries, at most
// their number), the lines shown before that entry and then those at the end; without, the
// lines at the end only.
// The request that plays `kept`, with a mark before the entry `marked_at` when there is one.
std::string kept_request(const KeptOutput& kept, std::optional<size_t> marked_at) {
  // A buffer that was never given a size (none is, outside a running session) is read at the
  // size terminals open with.
  auto size = kept.sizes.begin();
  const auto sizes_end = kept.sizes.end();
  std::string request;
  util::add_screen_size(request, size != sizes_end ? size->cols : terminal::kMinCols,
                        size != sizes_end ? size->rows : terminal::kMinRows);
  size_t number = kept.first;
  for (size_t i = 0; i < kept.entries.size(); ++i, ++number) {
    if (marked_at == i) util::add_screen_mark(request);
    // The last size set at or before this entry.
    bool resized = false;
    while (size != sizes_end && std::next(size) != sizes_end && std::next(size)->from <= number) {
      ++size;
      resized = true;
    }
    if (resized) util::add_screen_size(request, size->cols, size->rows);
    util::add_screen_output(request, kept.entries[i]);
  }
  if (marked_at == kept.entries.size()) util::add_screen_mark(request);
  return request;
}

std::vector<std::vector<std::string>> play_kept(const KeptOutput& kept, std::optional<size_t> marked_at,
                                                ScreenReader& reader, std::chrono::milliseconds limit) {
  const std::string request = kept_request(kept, marked_at);
  const size_t readings = marked_at ? 2 : 1;
  auto lists = read_screen(reader.program, request, limit);
  if (lists && lists->size() == readings) return std::move(*lists);
  const std::string cause = lists ? std::string("a wrong number of readings") : lists.error();
  if (const uint64_t times = reader.failures.count(cause))
    platform::log_line("[pane-tools] ", "the screen reader failed (" + cause + ")" +
                                            (times > 1 ? ", " + std::to_string(times) + " times so far" : "") +
                                            "; the output is read with its escape sequences removed");
  std::vector<std::vector<std::string>> plain;
  if (marked_at) plain.push_back(stripped_lines(kept.entries.begin(), kept.entries.begin() + *marked_at));
  plain.push_back(stripped_lines(kept.entries.begin(), kept.entries.end()));
  return plain;
}

// A line drawn only of box-drawing characters (U+2500 to U+257F), block elements (U+2580 to
// U+259F) and blanks, with at least one of the former.
bool drawn_only_of_boxes(std::string_view line) {
  bool drawn = false;
  for (size_t i = 0; i < line.size();) {
    const char c = line[i];
    if (c == ' ' || c == '\t') {
      ++i;
      continue;
    }
    // U+2500 to U+259F are E2 94 80 to E2 96 9F in UTF-8.
    if (line.size() - i < 3 || static_cast<unsigned char>(c) != 0xE2) return false;
    const auto second = static_cast<unsigned char>(line[i + 1]);
    const auto third = static_cast<unsigned char>(line[i + 2]);
    if (second < 0x94 || second > 0x96 || (second == 0x96 && third > 0x9F)) return false;
    drawn = true;
    i += 3;
  }
  return drawn;
}

}  // namespace

std::vector<std::string> shown_lines(const KeptOutput& kept, ScreenReader& reader, std::chrono::milliseconds limit) {
  return std::move(play_kept(kept, std::nullopt, reader, limit).back());
}

Expected<util::ScreenText::View> shown_view(const KeptOutput& kept, ScreenReader& reader,
                                            std::chrono::milliseconds limit) {
  std::string request = kept_request(kept, std::nullopt);
  util::add_screen_view(request);
  auto lists = read_screen(reader.program, request, limit);
  if (!lists) return fail("the screen could not be read: " + lists.error());
  auto view = lists->size() == 2 ? util::view_from_lines(lists->front()) : std::nullopt;
  if (!view) return fail("the screen could not be read: an answer that could not be read");
  return std::move(*view);
}

ShownBeforeAndAfter shown_lines_around(const KeptOutput& kept, size_t mark, ScreenReader& reader,
                                       std::chrono::milliseconds limit) {
  // Entries below the mark that the buffer has dropped were played before the first kept one.
  const size_t marked_at = std::min(kept.entries.size(), mark > kept.first ? mark - kept.first : 0);
  auto lists = play_kept(kept, marked_at, reader, limit);
  return {std::move(lists.front()), std::move(lists.back())};
}

std::string pane_text(std::vector<std::string> lines, size_t n) {
  std::erase_if(lines, [](const std::string& line) { return drawn_only_of_boxes(line); });
  lines = util::without_blank_runs(std::move(lines));
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return util::join_lines(lines);
}

}  // namespace tasven::mcp
