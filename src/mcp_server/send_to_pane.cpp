#include "mcp_server/send_to_pane.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "mcp_server/pane_tools.h"
#include "terminal/activity_monitor.h"
#include "terminal/launcher.h"
#include "terminal/resume_profile.h"
#include "util/screen_text.h"
#include "util/utf8.h"

namespace tasven::mcp {

namespace {

using terminal::Clock;
using terminal::SessionMapHandle;
using WriterHandle = std::shared_ptr<util::Guarded<terminal::PaneWriter>>;
using ActivityHandle = std::shared_ptr<util::Guarded<terminal::AgentActivity>>;

constexpr size_t kOutputLines = 200;

struct Done {};

// Looks the target up and copies its handles; the map lock is released on return, before
// anything touches the terminal.
Expected<std::shared_ptr<terminal::TerminalSession>> find_session(const SessionMapHandle& map, const std::string& id) {
  auto sessions = map->lock();
  if (!sessions) return fail(kMapPoisoned);
  auto it = (*sessions)->find(id);
  if (it == (*sessions)->end() || !it->second) return fail(pane_not_found(id));
  return it->second;
}

// One write and its flush under one hold of the writer, so the text arrives in one piece.
Status write_and_flush(const WriterHandle& writer, std::string_view data, Clock::time_point asked_at) {
  auto w = writer->lock();
  if (!w) return fail(kWriterPoisoned);
  if (data.empty()) return Status::success();
  if (auto s = (*w)->write_all(data, asked_at); !s) return fail("pty write failed: " + s.error());
  if (auto s = (*w)->flush(); !s) return fail("pty flush failed: " + s.error());
  return Status::success();
}

// Runs a step that writes to the target on the target's input thread, behind the input
// asked for before it: a pane that does not read holds up its own writers only, never the
// blocking pool that terminal starts and every other pane's steps wait for. A target that is
// not there fails as the step itself would.
template <class T, class F>
boost::asio::awaitable<Expected<T>> run_write_step(const SessionMapHandle& map, const std::string& id, F f) {
  std::shared_ptr<terminal::InputQueue> queue;
  {
    auto session = find_session(map, id);
    if (!session) co_return fail(session.error());
    queue = (*session)->input_queue;
  }
  co_return co_await run_step<T>(queue.get(), std::move(f));
}

Expected<Done> as_step(Status s) {
  if (!s) return fail(s.error());
  return Done{};
}

std::string new_job_id() {
  boost::uuids::random_generator generate;
  return boost::uuids::to_string(generate());
}

std::string trim_line_ends(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
  return text;
}

// Pauses the calling coroutine; cancellation of the caller ends the pause at once (by the
// operation_aborted that the awaitable machinery throws).
boost::asio::awaitable<void> pause(std::chrono::milliseconds d) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
  timer.expires_after(d);
  co_await timer.async_wait(boost::asio::use_awaitable);
}


// How much of the output before a text was typed the readings that follow its submission
// play: enough for an agent to have drawn its whole screen anew many times over (it redraws
// its input box at every change), a small part of a full buffer, which takes a second or more.
constexpr size_t kReadingLead = 256u << 10;

// How much of the start or the end of a text is looked for on a screen: enough to tell it
// from the rest, little enough to be drawn on one row of a narrow pane.
constexpr size_t kProbeChars = 24;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string without_blanks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (!is_blank(c)) out += c;
  return out;
}

// The first `n` characters of valid UTF-8 `text`.
std::string_view first_chars(std::string_view text, size_t n) {
  size_t at = 0;
  for (size_t chars = 0; at < text.size() && chars < n; ++chars) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
  }
  return text.substr(0, at);
}

// A screen's lines without their blanks, joined, so that a text found in it may span a row
// the pane wrapped it at; `ends[i]` is where line i ends in `text`.
struct Joined {
  std::string text;
  std::vector<size_t> ends;
};

Joined join_without_blanks(const std::vector<std::string>& lines) {
  Joined j;
  j.ends.reserve(lines.size());
  for (const auto& line : lines) {
    j.text += without_blanks(line);
    j.ends.push_back(j.text.size());
  }
  return j;
}

// The line that holds the joined text's byte at `offset`.
size_t line_of(const Joined& j, size_t offset) {
  return static_cast<size_t>(std::upper_bound(j.ends.begin(), j.ends.end(), offset) - j.ends.begin());
}

size_t occurrences(std::string_view haystack, std::string_view needle) {
  size_t n = 0;
  for (size_t at = haystack.find(needle); at != std::string_view::npos; at = haystack.find(needle, at + needle.size())) ++n;
  return n;
}

// The lines from `first` on that are not blank.
std::vector<std::string> drawn_lines_from(const std::vector<std::string>& lines, size_t first) {
  std::vector<std::string> out;
  for (size_t i = first; i < lines.size(); ++i)
    if (!lines[i].empty()) out.push_back(lines[i]);
  return out;
}

std::string text_end(std::string_view text) { return std::string(util::last_chars(without_blanks(text), kProbeChars)); }

std::string text_start(std::string_view text) { return std::string(first_chars(without_blanks(text), kProbeChars)); }

// Where the last drawing of `end` ends in `lines`: the index of the line after it.
std::optional<size_t> below_last(const std::vector<std::string>& lines, const std::string& end) {
  Joined j = join_without_blanks(lines);
  size_t at = j.text.rfind(end);
  if (at == std::string::npos) return std::nullopt;
  return line_of(j, at + end.size() - 1) + 1;
}

size_t drawn_lines_after(const std::vector<std::string>& lines, size_t at) {
  return static_cast<size_t>(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(at) + 1, lines.end(),
                                           [](const std::string& l) { return !l.empty(); }));
}

// Which lines of `typed` typing drew: each line that shows more often than in `untyped`, at its
// lowest places (an input box is drawn under the history, which may hold the same line).
std::vector<bool> added_lines(const std::vector<std::string>& untyped, const std::vector<std::string>& typed) {
  std::unordered_map<std::string_view, std::ptrdiff_t> extra;
  for (const auto& line : typed) ++extra[line];
  for (const auto& line : untyped)
    if (auto it = extra.find(line); it != extra.end()) --it->second;
  std::vector<bool> added(typed.size(), false);
  for (size_t i = typed.size(); i-- > 0;) {
    if (typed[i].empty()) continue;
    if (auto& n = extra[typed[i]]; n > 0) {
      added[i] = true;
      --n;
    }
  }
  return added;
}

// The lowest line typing drew that holds the start of `probe` (a text's first or last
// characters, blanks aside).
std::optional<size_t> added_line_holding(const std::vector<std::string>& typed, const std::vector<bool>& added,
                                         const std::string& probe) {
  if (probe.empty()) return std::nullopt;
  const Joined j = join_without_blanks(typed);
  for (size_t at = j.text.rfind(probe); at != std::string::npos;
       at = at == 0 ? std::string::npos : j.text.rfind(probe, at - 1)) {
    const size_t line = line_of(j, at);
    if (line < added.size() && added[line]) return line;
  }
  return std::nullopt;
}

// Readings of a pane are shared only by calls with the same mark: the same buffer (its address
// is its own while the mark holds it) and the same count.
std::string mark_key(const OutputMark& mark) {
  return std::to_string(reinterpret_cast<uintptr_t>(mark.buffer.get())) + " " + std::to_string(mark.appended);
}
}  // namespace

Expected<OutputMark> pane_write_with_snapshot(const SessionMapHandle& map, const std::string& id,
                                              const std::string& text, Clock::time_point asked_at) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  OutputMark mark{(*session)->output_buffer, 0, (*session)->tool};
  {
    auto buffer = mark.buffer->lock();
    if (!buffer) return fail(kBufferPoisoned);
    mark.appended = (*buffer)->appended;
  }
  if (auto s = write_and_flush((*session)->pane_writer, text, asked_at); !s) return fail(s.error());
  return mark;
}

bool takes_input_in_a_box(const std::optional<std::string>& tool) {
  return terminal::tool_config_applies(tool) && *tool != "terminal";
}

Status pane_submit(const SessionMapHandle& map, const std::string& id, Clock::time_point asked_at) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  const size_t output_from = terminal::next_output_entry(*(*session)->output_buffer);
  if (auto s = write_and_flush((*session)->pane_writer, "\r", asked_at); !s) return s;
  // A poisoned activity record is no reason to fail a send that has already happened.
  if (auto activity = (*session)->activity->lock())
    terminal::open_busy_period(**activity, Clock::now(), output_from, true);
  return Status::success();
}

bool pane_still_waiting(const SessionMapHandle& map, const std::string& id, Clock::time_point submitted_at) {
  auto sessions = map->lock();
  if (!sessions) return false;
  auto it = (*sessions)->find(id);
  if (it == (*sessions)->end() || !it->second) return false;
  auto activity = it->second->activity->lock();
  if (!activity) return false;
  return (*activity)->status == "wait_input" && (*activity)->last_output_at < submitted_at;
}

Status pane_resubmit(const SessionMapHandle& map, const std::string& id, Clock::time_point asked_at) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  return write_and_flush((*session)->pane_writer, "\r", asked_at);
}

Status pane_took_text(const SessionMapHandle& map, const std::string& id) {
  auto session = find_session(map, id);
  if (!session) return fail(session.error());
  if (auto activity = (*session)->activity->lock()) (*activity)->busy_since = Clock::now();
  return Status::success();
}

Expected<PaneScreens> pane_screens(const SessionMapHandle& map, const std::string& id, const OutputMark& mark) {
  KeptOutput kept;
  size_t since = 0;
  {
    auto sessions = map->lock();
    if (!sessions) return fail(kMapPoisoned);
    auto it = (*sessions)->find(id);
    if (it == (*sessions)->end() || !it->second) return fail(pane_not_found(id));
    const auto& handle = it->second->output_buffer;
    auto buffer = handle->lock();
    if (!buffer) return fail(kBufferPoisoned);
    const auto& b = **buffer;
    const size_t first = b.appended - b.entries.size();
    // Counting entries rather than comparing texts: once the buffer is full every new entry
    // drops an old one. A new session under the same id has a buffer of its own, all of it new.
    since = handle == mark.buffer && b.appended >= mark.appended ? mark.appended : first;
    size_t from = std::max(since, first);
    for (size_t lead = 0; from > first && lead < kReadingLead;) lead += b.entries[--from - first].size();
    kept.first = from;
    kept.entries.assign(b.entries.begin() + static_cast<std::ptrdiff_t>(from - first), b.entries.end());
    kept.sizes = b.sizes;
  }
  auto shown = shown_lines_around(kept, since);
  return PaneScreens{std::move(shown.before), std::move(shown.after)};
}

bool text_shown(const std::vector<std::string>& before, const std::vector<std::string>& now, std::string_view text) {
  const std::string end = text_end(text);
  if (end.empty()) return true;
  return occurrences(join_without_blanks(now).text, end) > occurrences(join_without_blanks(before).text, end);
}

std::optional<TypedDrawing> typed_drawing(const std::vector<std::string>& untyped,
                                          const std::vector<std::string>& typed, std::string_view text) {
  const auto added = added_lines(untyped, typed);
  bool holds_text = true;
  auto at = added_line_holding(typed, added, text_start(text));
  if (!at) at = added_line_holding(typed, added, text_end(text));
  if (!at) {
    holds_text = false;
    const auto first = std::find(added.begin(), added.end(), true);
    if (first == added.end()) return std::nullopt;
    at = static_cast<size_t>(first - added.begin());
  }
  return TypedDrawing{typed[*at], drawn_lines_after(typed, *at), holds_text};
}

bool drawing_left(const TypedDrawing& drawing, const std::vector<std::string>& now) {
  const auto last = std::find(now.rbegin(), now.rend(), drawing.line);
  if (last == now.rend()) return true;
  return drawn_lines_after(now, static_cast<size_t>(now.rend() - last) - 1) > drawing.below;
}

bool taken_though_drawn_late(const std::vector<std::string>& untyped, const std::vector<std::string>& now,
                             std::string_view text) {
  if (text_end(text).empty()) return true;
  if (!text_shown(untyped, now, text)) return false;
  // Where the empty box was, the box and what is under it are as they were before the typing:
  // the agent has the text in its box.
  const auto below = drawn_lines_from(now, *below_last(now, text_end(text)));
  const auto before = drawn_lines_from(untyped, 0);
  return below.size() > before.size() ||
         !std::equal(below.begin(), below.end(), before.end() - static_cast<std::ptrdiff_t>(below.size()));
}

std::vector<std::string> from_text(std::vector<std::string> lines, std::string_view text) {
  const std::string start = text_start(text);
  if (start.empty()) return lines;
  Joined j = join_without_blanks(lines);
  size_t at = j.text.find(start);
  if (at == std::string::npos) return lines;
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(line_of(j, at)));
  return lines;
}

namespace {

// A turn the agent's hooks reported begun and not yet ended.
bool turn_open(const PaneActivity& pane) {
  return pane.turn_began_at && (!pane.turn_ended_at || *pane.turn_ended_at < *pane.turn_began_at);
}

Clock::duration silence_at(const PaneActivity& pane, Clock::time_point now) {
  return pane.last_output_at > now ? Clock::duration::zero() : now - pane.last_output_at;
}

struct TargetActivity {
  PaneActivity pane;
  bool prompt_known = false;  // the monitor knows the target's prompt
  bool box = false;           // see takes_input_in_a_box
};

Expected<TargetActivity> read_activity(const SessionMapHandle& map, const std::string& id) {
  auto sessions = map->lock();
  if (!sessions) return fail(kMapPoisoned);
  auto it = (*sessions)->find(id);
  if (it == (*sessions)->end() || !it->second) return fail(pane_not_found(id));
  const auto* profile = terminal::find_resume_profile(it->second->tool);
  auto activity = it->second->activity->lock();
  if (!activity) return fail(kActivityPoisoned);
  const auto& a = **activity;
  std::optional<Clock::time_point> began, ended;
  for (const auto& turn : a.turns) {
    if (turn.began_at) began = std::max(began.value_or(*turn.began_at), *turn.began_at);
    if (turn.ended_at) ended = std::max(ended.value_or(*turn.ended_at), *turn.ended_at);
  }
  return TargetActivity{{a.status, a.busy_since, a.last_output_at, began, ended},
                        profile && !profile->waiting_markers.empty(),
                        takes_input_in_a_box(it->second->tool)};
}

}  // namespace

bool answered(const PaneActivity& pane, Clock::time_point now, Clock::time_point submitted_at, bool prompt_known,
              const SendTimings& timings) {
  if (pane.turn_began_at || pane.turn_ended_at) {
    if (pane.turn_began_at && *pane.turn_began_at >= submitted_at && !turn_open(pane)) return true;
  } else if (prompt_known && pane.status == "wait_input" && !pane.busy_since) {
    return true;
  }
  // Measured with Codex 0.177.3, whose status stays "working" for want of a prompt the monitor
  // knows: a short answer was all printed within 1.1 s of the carriage return, so the output
  // is counted from there, not from when the wait began.
  return pane.last_output_at >= submitted_at && silence_at(pane, now) > timings.idle_silence_working;
}

bool at_work(const PaneActivity& pane, Clock::time_point now, bool prompt_known, const SendTimings& timings) {
  const bool printing = silence_at(pane, now) <= timings.idle_silence_working;
  if (turn_open(pane) && printing) return true;
  if (!pane.busy_since || terminal::busy_period_over(*pane.busy_since, now)) return false;
  return prompt_known || printing;
}

Expected<bool> pane_idle_check(const SessionMapHandle& map, const std::string& id, Clock::time_point submitted_at,
                               const SendTimings& timings) {
  auto target = read_activity(map, id);
  if (!target) return fail(target.error());
  return answered(target->pane, Clock::now(), submitted_at, target->prompt_known, timings);
}

Expected<bool> pane_at_work(const SessionMapHandle& map, const std::string& id, const SendTimings& timings) {
  auto target = read_activity(map, id);
  if (!target) return fail(target.error());
  return target->box && at_work(target->pane, Clock::now(), target->prompt_known, timings);
}

Expected<std::string> pane_read_output(const SessionMapHandle& map, const std::string& id, const OutputMark& mark,
                                       std::string_view text) {
  KeptOutput kept;
  size_t since = 0;
  {
    auto sessions = map->lock();
    if (!sessions) return fail(kMapPoisoned);
    auto it = (*sessions)->find(id);
    if (it == (*sessions)->end() || !it->second) return fail(pane_not_found(id));
    const auto& handle = it->second->output_buffer;
    auto buffer = handle->lock();
    if (!buffer) return fail(kBufferPoisoned);
    kept = copy_output(**buffer);
    // Counting entries rather than comparing texts: once the buffer is full every new entry
    // drops an old one. A new session under the same id has a buffer of its own, all of it new.
    since = handle == mark.buffer && (*buffer)->appended >= mark.appended ? mark.appended : kept.first;
  }
  // What the pane showed when the text was typed, against what it shows now: an agent
  // redraws its input box, spinner and status line in place, and only the lines that came
  // or changed since are its answer; an earlier exchange it redrew goes with the lines
  // before the submitted text.
  const auto shown = shown_lines_around(kept, since);
  return pane_text(from_text(util::changed_lines(shown.before, shown.after), text), kOutputLines);
}

boost::asio::awaitable<std::string> send_to_pane(McpPaneServer server, SendToPaneArgs args, SendTimings timings) {
  const std::string target = resolve_target_pane(args.id, server.pane_id);
  const bool submit = args.submit.value_or(true);
  const bool wait = args.wait.value_or(true);
  const uint64_t timeout = std::min(args.timeout_sec.value_or(kDefaultTimeoutSec), kMaxTimeoutSec);

  std::string text;
  if (server.pane_id) {
    const std::string& own = *server.pane_id;
    if (target == own)
      co_return compact_text(
          json{{"status", "failed"}, {"error", "cannot send_to_pane to self"}, {"self_pane_id", own}});
    if (tab_of_pane(own) != tab_of_pane(target))
      co_return compact_text(json{
          {"status", "failed"},
          {"error", "target pane belongs to a different Tab; cross-Tab dispatch is not supported"},
          {"self_tab", tab_of_pane(own)},
          {"target_tab", tab_of_pane(target)},
      });
    text = "[From " + short_pane_id(own) + "] " + args.text;
  } else {
    text = args.text;
  }
  text = trim_line_ends(std::move(text));
  const uint64_t bytes_written = text.size() + (submit ? 1 : 0);
  const std::string pane_id = short_pane_id(target);
  auto* pool = server.state->blocking;
  auto& readings = *server.state->readings;
  auto map = server.state->session_map;
  const auto called_at = Clock::now();
  const auto time_out = timings.timeout_unit * static_cast<int64_t>(timeout);

  // An agent at work on an earlier request holds a text submitted meanwhile for later, or
  // (Codex) mixes it into the request it is on: the text waits until the agent is done, and
  // its answer is then the one to this text. The wait counts against the time-out.
  if (submit) {
    for (;;) {
      auto at_work_step = [map, target, timings] { return pane_at_work(map, target, timings); };
      auto busy = co_await run_step<bool>(pool, std::move(at_work_step));
      if (!busy) co_return failure_text(busy.error());
      if (!*busy) break;
      if (Clock::now() - called_at >= time_out)
        co_return failure_text(pane_id + " was still at work on an earlier request when the time-out ran out; nothing was typed");
      co_await pause(timings.poll);
    }
  }
  const auto waited_for_target = Clock::now() - called_at;

  auto type_step = [map, target, text, asked_at = Clock::now()] {
    return pane_write_with_snapshot(map, target, text, asked_at);
  };
  auto mark = co_await run_write_step<OutputMark>(map, target, std::move(type_step));
  if (!mark) co_return failure_text(mark.error());

  // Before the carriage return is written: an agent may redraw in reply before the step that
  // wrote it has handed back.
  std::optional<Clock::time_point> enter_asked_at;
  if (submit) {
    auto typing = timings.submit_base + timings.submit_per_char * static_cast<int64_t>(util::count_chars(text));
    co_await pause(std::min(typing, timings.submit_max));
    // An agent's input box shows whether it took the text; an Enter it took for part of the
    // typing (on a busy machine it reads both late) leaves the text there, and the next text
    // is typed behind it.
    const bool box = takes_input_in_a_box(mark->tool) && !text_end(text).empty();
    // One reading at a time: each plays the output from shortly before the typing on. A
    // reading refused because too many wait is one missed look, taken again at the next.
    auto read_screens = [&] {
      auto step = [map, target, m = *mark] { return pane_screens(map, target, m); };
      return readings.read<PaneScreens>(target, "screens " + mark_key(*mark), std::move(step));
    };
    auto missed = [&](const std::string& error) { return error == readings.too_many_text(); };
    std::vector<std::string> untyped;
    std::optional<TypedDrawing> drawing;
    if (box) {
      // The Enter waits until the agent has drawn the whole text (its end shows), or drawn
      // something else in its place that stays (a placeholder for a long paste). A change that
      // does not stay and shows none of the text (a spinner) is no drawing of it.
      const auto shown_by = Clock::now() + timings.shown_limit;
      for (std::optional<TypedDrawing> last;;) {
        auto screens = co_await read_screens();
        if (!screens && !missed(screens.error())) co_return failure_text(screens.error());
        if (screens) {
          untyped = std::move(screens->before);
          auto seen = typed_drawing(untyped, screens->now, text);
          if (text_shown(untyped, screens->now, text) || (seen && !seen->holds_text && seen == last)) {
            drawing = std::move(seen);
            break;
          }
          if (Clock::now() >= shown_by) {
            if (seen && seen->holds_text) drawing = std::move(seen);
            break;
          }
          last = std::move(seen);
        } else if (Clock::now() >= shown_by) {
          break;
        }
        co_await pause(timings.screen_poll);
      }
    }
    // Whether the text left its place by `until`, reading the screen every screen_poll. Only a
    // reading asked for at `until` or later says it did not: a reading of a full buffer on a
    // busy machine takes seconds, and one begun before the agent took the text still shows it.
    auto taken_by = [&](Clock::time_point until) -> boost::asio::awaitable<Expected<bool>> {
      for (;;) {
        const auto asked_at = Clock::now();
        auto screens = co_await read_screens();
        if (!screens && !missed(screens.error())) co_return fail(screens.error());
        if (screens &&
            (drawing ? drawing_left(*drawing, screens->now) : taken_though_drawn_late(untyped, screens->now, text)))
          co_return true;
        if (asked_at >= until) co_return false;
        co_await pause(timings.screen_poll);
      }
    };

    enter_asked_at = Clock::now();
    auto submit_step = [map, target, asked_at = *enter_asked_at] { return as_step(pane_submit(map, target, asked_at)); };
    auto submitted = co_await run_write_step<Done>(map, target, std::move(submit_step));
    if (!submitted) co_return failure_text(submitted.error());
    const auto submitted_at = Clock::now();
    auto resubmit = [&]() -> boost::asio::awaitable<void> {
      auto resubmit_step = [map, target, asked_at = Clock::now()] {
        return as_step(pane_resubmit(map, target, asked_at));
      };
      co_await run_write_step<Done>(map, target, std::move(resubmit_step));  // a second Enter is best effort
    };

    if (box) {
      auto taken = co_await taken_by(submitted_at + timings.resubmit_after);
      if (taken && !*taken) {
        co_await resubmit();
        taken = co_await taken_by(Clock::now() + timings.take_limit);
      }
      if (!taken) co_return failure_text(taken.error());
      if (!*taken)
        co_return failure_text("the text was not taken: " + pane_id +
                               " showed no sign of submitting it after a second Enter (it stayed in its input box, "
                               "or was never drawn there)");
      auto took_step = [map, target] { return as_step(pane_took_text(map, target)); };
      if (auto took = co_await run_step<Done>(pool, std::move(took_step)); !took) co_return failure_text(took.error());
    } else {
      co_await pause(timings.resubmit_after);
      auto waiting_step = [map, target, submitted_at]() -> Expected<bool> {
        return pane_still_waiting(map, target, submitted_at);
      };
      auto still_waiting = co_await run_step<bool>(pool, std::move(waiting_step));
      if (still_waiting && *still_waiting) co_await resubmit();
    }
  }

  if (!wait) {
    co_return pretty_text(
        json{{"status", "submitted"}, {"job_id", new_job_id()}, {"pane_id", pane_id}, {"bytes_written", bytes_written}});
  }

  const auto start = Clock::now();
  const auto answer_since = enter_asked_at.value_or(start);
  const auto deadline = start + time_out - waited_for_target;
  co_await pause(timings.first_check);
  bool timed_out = true;
  while (Clock::now() <= deadline) {
    auto idle_step = [map, target, answer_since, timings] { return pane_idle_check(map, target, answer_since, timings); };
    auto idle = co_await run_step<bool>(pool, std::move(idle_step));
    if (!idle) co_return failure_text(idle.error());
    if (*idle) {
      timed_out = false;
      break;
    }
    co_await pause(timings.poll);
  }

  auto read_step = [map, target, mark = *mark, text] { return pane_read_output(map, target, mark, text); };
  // Named: g++ 12 destroys a temporary written inside a co_await expression twice.
  const std::string since = "since " + mark_key(*mark);
  auto output = co_await readings.read<std::string>(target, since, std::move(read_step));
  if (!output) co_return failure_text(output.error());
  co_return pretty_text(json{{"status", timed_out ? "timeout" : "completed"},
                             {"output", *output},
                             {"pane_id", pane_id},
                             {"bytes_written", bytes_written}});
}

}  // namespace tasven::mcp
