// The script Claude Code runs on the registered hook events. It is written to the program
// folder at every start, so a new program version replaces it.
#include "hook_installer/hook_installer.h"

namespace tasven::hooks {

const std::string_view kForwarderScript = R"PY(# Written by Tasven CLI at every start; changes are overwritten.
#
# Claude Code runs this on its hook events with the event as JSON on standard input. In a
# Claude Code session that Tasven CLI started, the environment names the session, the port
# of the program's hook server and this run's token; the script sends one line to that
# server. Elsewhere it does nothing. It never writes output and always exits with 0, so it
# can neither block nor fail anything Claude Code does.
import json
import os
import socket
import sys

STATUS_OF_NOTIFICATION = {"permission_prompt": "wait_input", "idle_prompt": "idle"}


def first_text(*values):
    for value in values:
        if isinstance(value, str) and value:
            return value
    return ""


def status_for(event, data):
    if event in ("Stop", "StopFailure"):
        return "idle"
    if event == "Notification":
        nested = data.get("notification")
        kind = first_text(data.get("notification_type"), data.get("type"),
                          nested.get("type") if isinstance(nested, dict) else None)
        return STATUS_OF_NOTIFICATION.get(kind)
    return "working"


def main():
    data = json.loads(sys.stdin.buffer.read())
    if not isinstance(data, dict):
        return
    tab_id = os.environ.get("TASVEN_CLI_TAB_ID", "")
    port = os.environ.get("TASVEN_CLI_HOOK_PORT", "")
    token = os.environ.get("TASVEN_CLI_HOOK_TOKEN", "")
    if not tab_id or not port or not token:
        return
    event = first_text(data.get("hook_event_name"))
    status = status_for(event, data)
    if status is None:
        return
    line = json.dumps({
        "tab_id": tab_id,
        "tool": os.environ.get("TASVEN_CLI_TOOL", ""),
        "status": status,
        "event": event,
        "token": token,
    }) + "\n"
    with socket.create_connection(("127.0.0.1", int(port)), timeout=1.0) as conn:
        conn.sendall(line.encode("utf-8"))
        try:
            conn.recv(256)
        except OSError:
            pass


try:
    main()
except BaseException:
    pass
os._exit(0)
)PY";

}  // namespace tasven::hooks
