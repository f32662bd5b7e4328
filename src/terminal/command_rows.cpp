/*
 * Turns the page's terminal commands into table rows that read their arguments and pass them to
 * the session code. A start is a coroutine: it has a multi-agent pane wired up first, then runs
 * the launch as a job and awaits its outcome. Input and raw writes go to the session's input queue
 * and are answered later through the responder. Kill, resize and resume answer with the status of
 * the call they make.
 */
#include "terminal/command_rows.h"

#include "base/args.h"
#include "base/command_rows.h"
#include "terminal/commands.h"
#include "terminal/launcher.h"
#include "terminal/resume.h"

namespace tasven::terminal {

using namespace base;

namespace {

using boost::asio::awaitable;
namespace asio = boost::asio;

awaitable<Answer> terminal_start_body(CommandCall& c, CommandContext& ctx, terminal::LaunchRequest r,
                                      PaneWiring wiring) {
  AppState& state = app_state(c);
  std::shared_ptr<AppHandle> app = c.app;
  app_handle(c);
  std::optional<PaneInjection> injection;
  // Only these three tools are wired, and only in a multi-agent pane; other launches go on with no
  // injection. A failed attach returns before the launch could end a session already running under
  // this id.
  if (r.tool && (*r.tool == "claude" || *r.tool == "codex" || *r.tool == "gemini") && is_multi_agent_pane(r.session_id)) {
    auto wired = co_await wiring.attach(state, r.session_id, *r.tool);
    if (!wired) co_return Answer::fail(wired.error());
    injection = std::move(*wired);
  }
  std::string context;
  if (is_multi_agent_pane(r.session_id) && r.tool == "claude") context = wiring.context(r.session_id);
  // The job has its own copies of the request, injection and context and shares ownership of the
  // app, but holds the state by reference: the state must outlive it. The launch can sleep and
  // wait for the hooks, which would hold up this coroutine's thread if it were called here
  // directly.
  auto job = [app, &state, map = state.session_map, r, injection, context] {
    return start_terminal_session(app, state, map, r, injection, context);
  };
  Expected<Status> outcome = co_await run_joined<Status>(ctx, std::move(job), "Spawn task join failed: ");
  if (!outcome) co_return Answer::fail(outcome.error());
  co_return answer(*outcome);
}
// Input waits while the pane's program does not read (up to two seconds). It is written on
// the pane's own input thread, in the order it arrives, and answered from there: the thread
// that dispatched it goes on at once.
Answer queued_input(CommandCall& c, const std::string& id, std::string data, bool track_status) {
  // Copied out of the call, since the answer may come after this function has returned.
  std::shared_ptr<Responder> responder = c.responder;
  terminal::queue_input(app_state(c).session_map, id, std::move(data), track_status,
                        [responder](const Status& s) { responder->answer(answer(s)); });
  // Carries no outcome: the responder gives it, for an unknown id even before this line is
  // reached.
  return Answer{.handed_on = true};
}

}  // namespace

std::vector<base::CommandRow> command_rows(PaneWiring wiring) {
  return {
      CommandRow{"vado_terminal_start", Mode::Async, {}, [wiring](CommandCall& c, CommandContext& ctx) -> awaitable<Answer> {
        Args a(c);
        terminal::LaunchRequest r{a.text("sessionId"), a.opt_text("tool"), a.opt_text("toolData"), a.u16("cols"),
                                  a.u16("rows"), a.opt_text("themeMode"), a.opt_text("locale"), a.opt_text("cwd")};
        co_return co_await terminal_start_body(c, ctx, std::move(r), wiring);
      }},
      TASVEN_DIRECT_ROW("vado_terminal_input", {
        Args a(c);
        std::string id = a.text("sessionId"), data = a.text("data");
        return queued_input(c, id, std::move(data), true);
      }),
      TASVEN_DIRECT_ROW("vado_terminal_raw_write", {
        Args a(c);
        std::string id = a.text("sessionId"), data = a.text("data");
        return queued_input(c, id, std::move(data), false);
      }),
      TASVEN_DIRECT_ROW("vado_terminal_kill", {
        Args a(c);
        return answer(terminal::terminal_kill(app_state(c).session_map, a.text("sessionId")));
      }),
      TASVEN_DIRECT_ROW("vado_terminal_resize", {
        Args a(c);
        std::string id = a.text("sessionId");
        uint16_t cols = a.u16("cols"), rows = a.u16("rows");
        return answer(terminal::terminal_resize(app_state(c).session_map, id, cols, rows));
      }),
      TASVEN_SYNC_ROW("vado_terminal_resume", {
        Args a(c);
        // sessionId is the tab the tool runs under, savedSessionId the record resumed.
        terminal::ResumeRequest r{a.text("sessionId"), a.text("savedSessionId"), a.text("tool"),
                                  a.text("sessionToken"), a.u16("cols"), a.u16("rows"), a.text("cwd")};
        app_handle(c);
        return answer(terminal::resume_terminal_session(c.app, app_state(c), app_state(c).session_map, r));
      }),
  };
}

}  // namespace tasven::terminal
