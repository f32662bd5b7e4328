/*
 * Launches a program in a pseudo-terminal, registers a session record under its id and starts the
 * detached threads that serve it. spawn_pty_session prepares the size, environment and folder,
 * spawns the child, starts the closer and exit watcher, then hands a SessionCore to run_session.
 * That registers the record before it starts the monitor, the output source and the emitter. The
 * threads share state through shared pointers: the block channel, the master slot, the activity,
 * the alive flag and the output gate.
 */
#include "terminal/spawn_session.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "platform/log.h"
#include "platform/random.h"
#include "platform/spawn.h"
#include "terminal/activity_monitor.h"
#include "terminal/child_env.h"
#include "terminal/resume_profile.h"
#include "terminal/session_threads.h"

namespace tasven::terminal {

namespace {

constexpr std::string_view kLog = "[Vado Terminal] ";

// An empty path or a failed lookup counts as no folder; the error_code overload reports such
// failures without throwing.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

// The thread is detached, so nobody joins it and the body must own what it uses: callers capture
// shared pointers and strings by value. A std::system_error from thread creation becomes false.
template <class F>
bool start_thread(F&& body) {
  try {
    std::thread(std::forward<F>(body)).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

Status spawn_pty_session(std::shared_ptr<base::AppHandle> app, const base::AppState& state,
                         SessionMapHandle session_map, const SpawnRequest& r) {
  // The minimum applies to each side separately: a request for 80x50 opens at 120x50, and the
  // default 0x0 opens at 120x24.
  const uint16_t cols = std::max(r.cols, kMinCols);
  const uint16_t rows = std::max(r.rows, kMinRows);
  platform::log_line(kLog, "Spawning '" + r.program + "' args=" + quoted_list(r.args));
  platform::log_line(kLog, "Size: " + std::to_string(cols) + "x" + std::to_string(rows));

  platform::SpawnOptions options;
  options.argv.push_back(r.program);
  options.argv.insert(options.argv.end(), r.args.begin(), r.args.end());
  options.missing_program_in_child = true;

  HostFacts host = host_facts();
  ChildEnvRequest env_request{r.session_id, r.program, r.tool, r.theme_mode, r.locale, std::nullopt, 0};
  std::string hook_secret = r.hook_secret;
  if (reports_turns_from_env(r.tool)) {
    // The port is read only after this wait, which blocks the calling thread until the hooks are
    // installed. A port of 0 leaves the session without a fresh secret.
    state.hooks_installed.wait();
    env_request.hook_port = state.hook_port.load();
    // A secret of this session's own: a report made with it counts for this session only.
    if (env_request.hook_port != 0) {
      if (auto secret = platform::random_hex(kHookSecretBytes)) {
        // The same value goes into the session record and the child's environment, so a report can
        // be matched to its session.
        hook_secret = *secret;
        env_request.hook_secret = *secret;
      } else {
        platform::log_line(kLog, "no secret for the hook reports of " + r.session_id + ": " + secret.error());
        // Without a secret the port is withdrawn too, and the session still starts.
        env_request.hook_port = 0;
      }
    }
  }
  // A requested folder that is missing or not a directory is not an error; the HOME fallback below
  // takes over.
  if (r.working_folder && is_folder(*r.working_folder)) {
    platform::log_line(kLog, "CWD: " + *r.working_folder);
    env_request.working_folder = r.working_folder;
    options.cwd = *r.working_folder;
  }
  options.env = build_child_environment(env_request, host);
  if (!options.cwd) {
    // HOME comes from the environment just built for the child, so this has to follow
    // build_child_environment. If it is no folder either, cwd stays unset.
    auto home = platform::env_value(*options.env, "HOME");
    if (home && is_folder(*home)) options.cwd = *home;
  }

  auto child = spawn_in_pty(std::move(options), cols, rows);
  if (!child) return fail(child.error());
  platform::log_line(kLog, "Child started: pid " + std::to_string(child->pid));

  auto channel = std::make_shared<BlockChannel>();
  // The app is held weakly, so this callback does not keep it alive. Blocks still in the channel
  // are discarded first, then the output already queued for the page.
  auto on_interrupt = [channel, weak_app = std::weak_ptr<base::AppHandle>(app), id = r.session_id] {
    channel->discard_queued();
    if (auto a = weak_app.lock()) discard_queued_output(*a, id);
  };
  auto pane_writer = std::make_shared<util::Guarded<PaneWriter>>(child->device, on_interrupt);
  auto master = std::make_shared<util::Guarded<MasterSlot>>(platform::PtyMaster(child->device));
  auto close = std::make_shared<CloseChannel>();
  // The closer thread sleeps on this channel until the senders are gone. The copies here and in
  // the core end with these calls, which leaves the record's copy to keep the terminal open.
  CloseChannel::Sender close_signal(close);

  // The watcher reaps the child; without it the child would linger as a zombie, so a
  // session whose threads cannot start is ended at once.
  auto output_done = std::make_shared<util::Gate>();
  if (!start_thread([close, master] { pty_closer_thread(close, master); }) ||
      !start_thread([w = WatcherParts{app, r.session_id, child->pid, master, output_done}] { exit_watcher_thread(w); })) {
    output_done->open();
    return fail("cannot start the session's threads");
  }

  SessionCore core{r.session_id, r.tool, pane_writer, master, close_signal, channel, output_done, cols, rows,
                   std::move(hook_secret), platform::process_stamp(child->pid)};
  // Passed on as a callback so that reading begins only once run_session has registered the record
  // and started the monitor.
  auto start_reader = [device = child->device, channel, id = r.session_id] {
    return start_thread([device, channel, id] { pty_reader_thread(device, channel, id); });
  };
  std::function<void()> after_end;
  // The lambda shares ownership of the held object and gives it up on the emitter's thread, after
  // the session has ended.
  if (r.held_until_end) after_end = [held = r.held_until_end]() mutable { held.reset(); };
  return run_session(std::move(app), std::move(session_map), std::move(core), start_reader, std::move(after_end));
}

Status run_session(std::shared_ptr<base::AppHandle> app, SessionMapHandle session_map, SessionCore core,
                   const std::function<bool()>& start_source, std::function<void()> after_end) {
  const auto& ready_when = ready_markers(core.tool);
  // This pointer also identifies the session: OutputEmitter::finish erases the map entry only if
  // it holds this same activity object.
  auto activity = std::make_shared<util::Guarded<AgentActivity>>();
  if (auto a = activity->lock()) {
    (*a)->started_at = Clock::now();
    (*a)->last_output_at = (*a)->started_at - std::chrono::seconds(2);
    (*a)->ready = ready_when.empty();
  }
  auto alive = std::make_shared<std::atomic<bool>>(true);
  auto output_buffer = std::make_shared<util::Guarded<OutputBuffer>>();
  if (auto buffer = output_buffer->lock()) (*buffer)->resize(core.cols, core.rows);

  auto record = std::make_shared<TerminalSession>(
      TerminalSession{core.close_signal, core.tool, core.pane_writer, core.master, activity, output_buffer,
                      core.hook_secret});
  record->program = core.program;
  {
    std::shared_ptr<TerminalSession> replaced;
    auto map = session_map->lock();
    if (!map) return fail("session map poisoned");
    // For a new id this creates an empty slot and `replaced` stays null; for a restart it takes
    // out the earlier record. Registering before the emitter starts matters: a program that ends
    // at once must find its record here to remove it.
    auto& slot = (**map)[core.id];
    replaced = std::exchange(slot, record);
    map.reset();  // the replaced record is dropped after the lock is released
  }

  const ResumeProfile* profile = find_resume_profile(core.tool);
  std::shared_ptr<const RE2> capture;
  if (profile && profile->token_capture_pattern) {
    // A pattern that does not compile leaves `capture` null, and the emitter then skips the token
    // search.
    auto re = std::make_shared<RE2>(*profile->token_capture_pattern, RE2::Quiet);
    if (re->ok()) capture = std::move(re);
  }
  std::vector<std::string> markers = profile ? profile->waiting_markers : std::vector<std::string>{};

  // The && chain fixes the order and stops at the first failure, so later threads are not started.
  bool started =
      start_thread([m = MonitorParts{app, core.id, std::move(markers), ready_when, core.tool, alive, activity,
                                output_buffer}] {
        activity_monitor_thread(m);
      }) &&
      start_source() &&
      start_thread([channel = core.channel, after_end = std::move(after_end),
                    e = EmitterParts{app, core.id, session_map, activity, output_buffer, alive, capture, core.channel,
                                     core.output_done}] {
        output_emitter_thread(channel, e);
        if (after_end) after_end();
      });
  // Some threads may already run here. Opening the gate releases the exit watcher from its wait
  // for the last output, and dropping the receiver is for a reader that has no emitter to take its
  // blocks.
  if (!started) {
    if (core.output_done) core.output_done->open();
    alive->store(false);
    core.channel->drop_receiver();
    std::shared_ptr<TerminalSession> removed;
    if (auto map = session_map->lock()) {
      auto it = (*map)->find(core.id);
      // Comparing the pointer keeps a newer session that has meanwhile taken this id.
      if (it != (*map)->end() && it->second == record) {
        removed = std::move(it->second);
        (*map)->erase(it);
      }
    }
    return fail("cannot start the session's threads");
  }
  return Status::success();
}

}  // namespace tasven::terminal
