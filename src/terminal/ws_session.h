#pragma once
// Remote terminals of the "ws" protocol: a ttyd server's terminal, reached over WebSocket,
// run as a session like any other (output events, input, resize, kill, end event).
#include <chrono>
#include <memory>

#include "base/app_state.h"
#include "base/shell_api.h"
#include "terminal/launcher.h"
#include "terminal/session.h"
#include "terminal/ttyd_client.h"
#include "util/expected.h"

namespace tasven::terminal {

// The ttyd server a "ws" record names: the host, the port (7681 when none or 0), and the
// credential when the record has a password.
Expected<TtydTarget> ws_target(const RemoteData& remote);

// How long connecting and the WebSocket upgrade may take together, and then how long the
// server may stay silent before its first message (connect_ttyd).
constexpr std::chrono::milliseconds kWsConnectTimeout = std::chrono::seconds(10);

// Ends a session running under the same id, connects and registers the session. A server
// that cannot be reached, is no ttyd server or refuses the credential fails the start with
// that reason.
Status start_ws_session(std::shared_ptr<base::AppHandle> app, SessionMapHandle session_map,
                        const LaunchRequest& request, const RemoteData& remote,
                        std::chrono::milliseconds timeout = kWsConnectTimeout);

}  // namespace tasven::terminal
