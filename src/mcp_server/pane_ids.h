#pragma once
// What the pane tools share: the two forms of a pane id, the pane snapshot that list_panes
// is built from, the text helpers of the reading tools, and how a tool runs one blocking
// step (map and session locks, terminal writes) on the blocking pool.
//
// A full pane id is a tab id, "::pane-" and the pane number; the short id is the part from
// that "pane-" on. Only the first "::pane-" counts; ids without it (ordinary and split
// tabs) are their own short id and their own tab.
#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mcp_server/screen_reader.h"
#include "terminal/session.h"
#include "util/expected.h"
#include "util/run_on.h"

namespace tasven::mcp {

inline constexpr std::string_view kPaneMarker = "::pane-";

std::optional<size_t> find_pane_marker(std::string_view id);
std::string short_pane_id(std::string_view id);
std::string tab_of_pane(std::string_view id);
bool same_tab(std::string_view tab, std::string_view id);

// The session-map key a tool's `id` argument names. On a pane server "pane-N" and "N" are
// read as panes of the caller's own tab; a full id, anything else, and every target on the
// global server (no own id) are taken as they are. Only the look-up decides whether such a
// session exists.
std::string resolve_target_pane(std::string_view target, const std::optional<std::string>& own_id);

inline constexpr const char* kMapPoisoned = "session map poisoned";
// A pane of a tab is named as its tab's panes are (the tab's id means nothing to an agent): it
// is not open now, because it was closed or never started.
inline std::string pane_not_found(std::string_view id) {
  if (find_pane_marker(id)) return "pane not found: " + short_pane_id(id) + " is not open (it was closed, or never started)";
  return "pane not found: " + std::string(id);
}

// One session as list_panes sees it, copied out so that no lock is held afterwards.
struct PaneSnapshot {
  std::string id;      // the full session id
  std::string status;  // the activity status, or "unknown" when its lock is poisoned
  std::optional<std::string> tool;
  terminal::Clock::time_point last_output_at;
  bool ready = true;  // the agent can take a request (terminal::AgentActivity::ready)
  // Held by its user (agent_screen.h's held_by_user): its screen shows a question to its user,
  // or its box in another mode than its plain request one (set by list_panes).
  bool held_by_user = false;
};

// The session `id` names, its handle copied out: the map lock is released on return, before
// anything of the session is touched (keystrokes take that lock on the main thread).
Expected<std::shared_ptr<terminal::TerminalSession>> find_session(const terminal::SessionMapHandle& map,
                                                                  const std::string& id);

PaneSnapshot snapshot_pane(const std::string& id, const terminal::TerminalSession& session);
// Every session, in the map's order; nothing when the map lock is poisoned. Holds the map
// lock throughout and takes each session's activity lock in turn.
std::optional<std::vector<PaneSnapshot>> snapshot_panes(const terminal::SessionMapHandle& map);

// A pane's kept output, copied under its lock so that it is read back after every lock is
// released.
struct KeptOutput {
  std::vector<std::string> entries;
  size_t first = 0;  // the number of the first entry (as OutputBuffer::appended counts)
  std::vector<terminal::OutputBuffer::Size> sizes;
};
KeptOutput copy_output(const terminal::OutputBuffer& buffer);

// What the pane shows after its kept output, as lines: its scroll-back, then its screen,
// played by the screen reader at the sizes the output was drawn for. Should the reader fail,
// the lines are those of the output with its escape sequences removed (one line on stderr
// says why).
std::vector<std::string> shown_lines(const KeptOutput& kept, ScreenReader& reader,
                                     std::chrono::milliseconds limit = kScreenReadLimit);

// What the pane's screen shows after its kept output (util::ScreenText::View), played as
// shown_lines plays it; a failure when the reader fails (no stand-in tells the screen).
Expected<util::ScreenText::View> shown_view(const KeptOutput& kept, ScreenReader& reader,
                                            std::chrono::milliseconds limit = kScreenReadLimit);

// The lines shown once the entries numbered below a mark had been played, and at the end.
struct ShownBeforeAndAfter {
  std::vector<std::string> before;
  std::vector<std::string> after;
};
// Both from one play of the kept output, read as shown_lines reads it.
ShownBeforeAndAfter shown_lines_around(const KeptOutput& kept, size_t mark, ScreenReader& reader,
                                       std::chrono::milliseconds limit = kScreenReadLimit);

// The text a reading tool gives back of `lines` (what a pane shows, or what changed of it):
// every run of blank lines cut to one and lines drawn only of box and block characters left
// out (an input box's rules, which say nothing to a reader), then the last `n` of them
// joined with "\n".
std::string pane_text(std::vector<std::string> lines, size_t n);

// Step failures shared by the tools.
inline constexpr const char* kBufferPoisoned = "output buffer poisoned";
inline constexpr const char* kWriterPoisoned = "pane writer poisoned";
inline constexpr const char* kActivityPoisoned = "activity poisoned";

// Runs `f` (returning Expected<T>) on `pool` (the blocking pool, or a pane's input queue)
// and resumes the caller with its result; a step that ends by an exception, or that the
// pool has no thread for, gives "blocking task join failed: ...". A step handed to the pool
// runs to its end even when the caller is cancelled meanwhile; the caller's next co_await
// then throws operation_aborted.
template <class T, class Pool, class F>
boost::asio::awaitable<Expected<T>> run_step(Pool* pool, F f) {
  if (!pool) co_return fail("blocking task join failed: no pool for blocking work");
  auto step = [f = std::move(f)]() mutable -> Expected<T> {
    try {
      return f();
    } catch (const std::exception& e) {
      return fail(std::string("blocking task join failed: ") + e.what());
    } catch (...) {
      return fail("blocking task join failed: the step ended abnormally");
    }
  };
  std::optional<Expected<T>> result;
  try {
    result = co_await util::run_on(*pool, std::move(step));
  } catch (const util::NoThread& e) {
    result = fail(std::string("blocking task join failed: ") + e.what());
  }
  co_return std::move(*result);
}

}  // namespace tasven::mcp
