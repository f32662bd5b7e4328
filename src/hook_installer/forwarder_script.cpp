// The script the agents run to report their turns: Claude Code and Gemini CLI on their hook
// events, Codex at the end of each turn. It is written to the program folder at every start,
// so a new program version replaces it.
#include "hook_installer/hook_installer.h"

namespace tasven::hooks {

// A raw string, so "\n" reaches Python unexpanded; the text must not contain the closing
// delimiter. With an argument main() takes the Codex route, otherwise it reads standard input. A
// Notification of a kind missing from STATUS_OF_NOTIFICATION sends nothing; events that are
// neither that nor a turn's end count as "working". Of a 70000-byte answer the last 65536 bytes go
// out. The Codex route catches a failed send by itself, so the user's own notify program still
// runs. That program is skipped when its command contains SCRIPT_NAME, which stops the script from
// starting itself over and over.
const std::string_view kForwarderScript = R"PY(# Written by Tasven CLI at every start; changes are overwritten.
#
# The agents of Tasven CLI's terminals run this to report their turns. Claude Code and Gemini
# CLI run it on their hook events, with the event as JSON on standard input; Codex runs it at
# the end of each turn (its `notify` program), with the turn as JSON in the last argument. In
# a session that Tasven CLI started, the environment names the session, the port of the
# program's hook server and this run's token; the script sends one line to that server, with
# the request and the answer when the report holds them. Elsewhere it sends nothing. It never
# writes output and always exits with 0, so it can neither block nor fail anything the agent
# does.
import json
import os
import socket
import sys

STATUS_OF_NOTIFICATION = {"permission_prompt": "wait_input", "idle_prompt": "idle"}
# Events that end a turn: Claude Code's, Gemini CLI's and Codex's.
TURN_ENDS = ("Stop", "StopFailure", "AfterAgent", "agent-turn-complete")
# A request or an answer goes out as its last 64 KiB of UTF-8: the end of an answer is what
# a reader of it needs most.
TEXT_MAX = 64 * 1024
# Beside the first request of a session Codex asks its model for a title, as the one request
# of a conversation of its own, and reports the end of that turn too: it is not the end of
# the turn the session works on, and sending it would end that turn early.
CODEX_TITLE_REQUEST = "Generate a concise, single-line task title"
SESSION_VARIABLES = ("TASVEN_CLI_TAB_ID", "TASVEN_CLI_HOOK_PORT", "TASVEN_CLI_TOOL", "TASVEN_CLI_HOOK_TOKEN")
SCRIPT_NAME = "tasven-cli-hook.py"


def first_text(*values):
    for value in values:
        if isinstance(value, str) and value:
            return value
    return ""


def last_part(text):
    if not isinstance(text, str):
        return None
    # A lone surrogate (JSON allows one as an escape) becomes "?"; a character cut at the
    # start is left out.
    data = text.encode("utf-8", "replace")[-TEXT_MAX:]
    return data.decode("utf-8", "ignore")


def status_for(event, data):
    if event in TURN_ENDS:
        return "idle"
    if event == "Notification":
        nested = data.get("notification")
        kind = first_text(data.get("notification_type"), data.get("type"),
                          nested.get("type") if isinstance(nested, dict) else None)
        return STATUS_OF_NOTIFICATION.get(kind)
    return "working"


def hook_report(data):
    """Claude Code's or Gemini CLI's hook input: (event, prompt, answer), or None."""
    if not isinstance(data, dict):
        return None
    event = first_text(data.get("hook_event_name"))
    # Claude Code: "prompt" of UserPromptSubmit, "last_assistant_message" of Stop. Gemini
    # CLI: "prompt" of BeforeAgent and AfterAgent, "prompt_response" of AfterAgent.
    answer = data.get("last_assistant_message")
    if not isinstance(answer, str):
        answer = data.get("prompt_response")
    return event, data.get("prompt"), answer


def notify_report(data):
    """Codex's notification of a turn's end: (event, prompt, answer), or None."""
    if not isinstance(data, dict) or data.get("type") != "agent-turn-complete":
        return None
    # Every request of the conversation so far, the turn's own last.
    inputs = data.get("input-messages")
    prompt = inputs[-1] if isinstance(inputs, list) and inputs else None
    if isinstance(prompt, str) and len(inputs) == 1 and prompt.startswith(CODEX_TITLE_REQUEST):
        return None
    return "agent-turn-complete", prompt, data.get("last-assistant-message")


def send(report, data):
    event, prompt, answer = report
    tab_id = os.environ.get("TASVEN_CLI_TAB_ID", "")
    port = os.environ.get("TASVEN_CLI_HOOK_PORT", "")
    token = os.environ.get("TASVEN_CLI_HOOK_TOKEN", "")
    if not tab_id or not port or not token:
        return
    status = status_for(event, data)
    if status is None:
        return
    line = {
        "tab_id": tab_id,
        "tool": os.environ.get("TASVEN_CLI_TOOL", ""),
        "status": status,
        "event": event,
        "token": token,
    }
    for name, text in (("prompt", last_part(prompt)), ("answer", last_part(answer))):
        if text is not None:
            line[name] = text
    encoded = (json.dumps(line, ensure_ascii=False) + "\n").encode("utf-8")
    with socket.create_connection(("127.0.0.1", int(port)), timeout=1.0) as conn:
        conn.sendall(encoded)
        try:
            conn.recv(256)
        except OSError:
            pass


def run_own_notify(argument):
    """The user's own Codex `notify` program, which the session's setting stood in for."""
    import subprocess
    import tomllib
    codex_home = os.environ.get("CODEX_HOME") or os.path.join(os.path.expanduser("~"), ".codex")
    with open(os.path.join(codex_home, "config.toml"), "rb") as config:
        command = tomllib.load(config).get("notify")
    if not isinstance(command, list) or not command or not all(isinstance(word, str) for word in command):
        return
    if any(SCRIPT_NAME in word for word in command):
        return
    env = {name: value for name, value in os.environ.items() if name not in SESSION_VARIABLES}
    subprocess.Popen(command + [argument], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                     stderr=subprocess.DEVNULL, start_new_session=True)


def main():
    if len(sys.argv) > 1:
        argument = sys.argv[-1]
        try:
            data = json.loads(argument)
            report = notify_report(data)
            if report is not None:
                send(report, data)
        except BaseException:
            pass
        run_own_notify(argument)
        return
    data = json.loads(sys.stdin.buffer.read())
    report = hook_report(data)
    if report is not None:
        send(report, data)


try:
    main()
except BaseException:
    pass
os._exit(0)
)PY";

}  // namespace tasven::hooks
