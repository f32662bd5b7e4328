/*
 * Runs a terminal served by a ttyd server as a session. The record is checked first, then a
 * session under the same id is ended, and only then is the connection made: a bad record leaves
 * the old session alone, while a failed connection comes after it has been ended. One shared
 * connection object then serves as input writer, master, output source and end status, and
 * run_session receives these parts together.
 */
#include "terminal/ws_session.h"

#include <algorithm>
#include <thread>

#include "platform/log.h"
#include "terminal/events.h"
#include "terminal/session_threads.h"
#include "terminal/spawn_session.h"

namespace tasven::terminal {

namespace {

constexpr std::string_view kLog = "[Vado Terminal] ";

}  // namespace

Expected<TtydTarget> ws_target(const RemoteData& remote) {
  if (!safe_remote_word(remote.host)) return fail(invalid_remote_word("host"));
  uint64_t port = remote.port.value_or(0);
  // Checked at full width before the cast to 16 bits, which would turn 70000 into 4464. A missing
  // port counts as 0 and takes the default below.
  if (port > 65535) return fail("Invalid remote connection data: the port must be between 1 and 65535");
  TtydTarget target{remote.host, port == 0 ? ttyd::kDefaultPort : static_cast<uint16_t>(port), "", ""};
  // Without a password the user name is neither checked nor passed on, and the target keeps an
  // empty credential.
  if (!remote.password.empty()) {
    // Basic authorization joins the two with a colon: a user name cannot hold one.
    if (!safe_remote_word(remote.username) || remote.username.find(':') != std::string::npos)
      return fail(invalid_remote_word("user name") + " or \":\"");
    target.username = remote.username;
    target.password = remote.password;
  }
  return target;
}

Status start_ws_session(std::shared_ptr<base::AppHandle> app, SessionMapHandle session_map,
                        const LaunchRequest& r, const RemoteData& remote, std::chrono::milliseconds timeout) {
  auto target = ws_target(remote);
  if (!target) return fail(target.error());
  if (auto s = end_session_for_restart(session_map, r.session_id); !s) return s;

  // The raised size goes to the server and into the session core alike, so both start from the
  // same dimensions.
  const uint16_t cols = std::max(r.cols, kMinCols);
  const uint16_t rows = std::max(r.rows, kMinRows);
  const std::string where = ttyd_address(target->host, target->port);
  platform::log_line(kLog, "Connecting to the ttyd server at " + where + " for " + r.session_id +
                               (target->password.empty() ? "" : " with a credential"));
  auto connection = connect_ttyd(*target, cols, rows, timeout);
  if (!connection) {
    platform::log_line(kLog, "ttyd connection failed: " + connection.error());
    return fail(connection.error());
  }
  std::shared_ptr<TtydConnection> remote_terminal = *connection;
  platform::log_line(kLog, "Connected to " + where + " (" + std::to_string(cols) + "x" + std::to_string(rows) + ")");

  auto channel = std::make_shared<BlockChannel>();
  auto pane_writer = std::make_shared<util::Guarded<PaneWriter>>(PaneWriter::remote(remote_terminal));
  auto master = std::make_shared<util::Guarded<MasterSlot>>(SessionMaster(remote_terminal));
  auto close = std::make_shared<CloseChannel>();
  CloseChannel::Sender close_signal(close);
  try {
    // The detached thread outlives this call, so it holds its own shared references to the close
    // channel and the master slot.
    std::thread([close, master] { pty_closer_thread(close, master); }).detach();
  } catch (const std::system_error&) {
    return fail("cannot start the session's threads");  // dropping the master closes the connection
  }

  SessionCore core{r.session_id, r.tool, pane_writer, master, close_signal, channel, nullptr, cols, rows};
  // Not called here: run_session gets it as a callable, tied to the same channel the core holds.
  auto start_source = [remote_terminal, channel] { return remote_terminal->run(channel); };
  // The server tells only whether its program ended normally: that is status 0, any other
  // end from its side has no status to show (-1). A connection this side closed was killed
  // by the page, which has no view left for a status.
  auto after_end = [weak_app = std::weak_ptr<base::AppHandle>(app), remote_terminal, id = r.session_id] {
    auto how = remote_terminal->end();
    platform::log_line(kLog, "ttyd connection of " + id + " ended");
    // Holding the app weakly keeps a long-lived connection from extending its life. Once it is
    // gone, the end is logged but no event is sent.
    auto app = weak_app.lock();
    if (!app || how == TtydConnection::End::HungUp) return;
    emit_exit(*app, id, how == TtydConnection::End::Closed ? 0 : -1);
  };
  return run_session(std::move(app), std::move(session_map), std::move(core), start_source, after_end);
}

}  // namespace tasven::terminal
