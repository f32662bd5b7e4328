#pragma once
// The page's commands on a running session: input, raw write, kill and resize.
#include <cstdint>
#include <functional>
#include <string>

#include "terminal/session.h"
#include "util/expected.h"

namespace tasven::terminal {

// Writes `data` to the session's input as the page's keys and raw writes are written: on the
// session's input thread (InputQueue), after the input asked for before it, and `done` gets
// the outcome there; the caller goes on at once. With `track_status`, a carriage return or
// line feed submitted while the agent waits for input opens a busy period, and the keys are the
// user's (UserLine); without it the agent status is left alone and the input is the page's own
// (a saved password), not the user's text. A session that is not there calls `done` at once, on the
// caller, with the error text.
void queue_input(const SessionMapHandle& map, const std::string& id, std::string data, bool track_status,
                 std::function<void(const Status&)> done);
// Asks the session to end; an unknown id is no error.
Status terminal_kill(const SessionMapHandle& map, const std::string& id);
// An unknown id or an already closed terminal is no error.
Status terminal_resize(const SessionMapHandle& map, const std::string& id, uint16_t cols, uint16_t rows);

}  // namespace tasven::terminal
