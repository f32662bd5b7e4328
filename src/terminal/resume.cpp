/*
 * Turns a resume request into a running tool: the profile supplies the command and token form, the
 * launcher ends the old session and picks the folder, and the spawner starts the program. The
 * saved record is dropped last, so a failed spawn leaves it available for another attempt.
 */
#include "terminal/resume.h"

#include <re2/re2.h>

#include "terminal/events.h"
#include "terminal/launcher.h"
#include "terminal/resume_profile.h"
#include "terminal/saved_session.h"
#include "terminal/spawn_session.h"

namespace tasven::terminal {

Status resume_terminal_session(std::shared_ptr<base::AppHandle> app, const base::AppState& state,
                               SessionMapHandle session_map, const ResumeRequest& r) {
  const ResumeProfile* profile = find_resume_profile(r.tool);
  if (!profile) return fail("Unknown tool: " + r.tool);
  if (!profile->command) return fail("Tool '" + r.tool + "' does not support resume");
  if (profile->token_pattern) {
    // Quiet keeps RE2 from logging a pattern that does not compile; its error text goes into the
    // returned status instead.
    RE2 pattern(*profile->token_pattern, RE2::Quiet);
    if (!pattern.ok()) return fail("Invalid token format pattern: " + pattern.error());
    // The token becomes an argument of the tool: anything around the expected form (a
    // blank, a line feed, an option) is refused, not passed on.
    if (!RE2::FullMatch(r.session_token, pattern))
      return fail("Invalid session token format for tool '" + r.tool + "'");
  }

  // The token must directly follow the resume option as its value: claude with token T runs as
  // "claude --resume T".
  std::vector<std::string> args = profile->resume_args;
  args.push_back(r.session_token);
  args.insert(args.end(), profile->extra_args.begin(), profile->extra_args.end());

  if (auto s = end_session_for_restart(session_map, r.session_id); !s) return fail("Failed to resume: " + s.error());
  // An empty cwd counts as no candidate.
  std::optional<std::string> folder = session_folder(r.cwd.empty() ? std::nullopt : std::optional<std::string>(r.cwd));
  SpawnRequest spawn{r.session_id, *profile->command, std::move(args), folder, r.cols, r.rows, r.tool,
                     std::nullopt, std::nullopt};
  if (auto s = spawn_pty_session(app, state, session_map, spawn); !s) return fail("Failed to resume: " + s.error());
  if (folder && !folder->empty()) emit_cwd(*app, r.session_id, *folder);
  remove_saved_session(r.saved_session_id);
  return Status::success();
}

}  // namespace tasven::terminal
