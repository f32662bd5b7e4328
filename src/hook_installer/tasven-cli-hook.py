# Written by Tasven CLI at every start; changes are overwritten.
#
# The agents of Tasven CLI's terminals run this to report their sessions and turns: Claude
# Code, Codex and Gemini CLI run it on their hook events, with the event as JSON on standard
# input. In a session that Tasven CLI started, the environment names the session, the port of
# the program's hook server and the session's own token; the script sends one line to that
# server, with the request, the answer and the agent's own ids when the report holds them.
# Elsewhere it sends nothing, and it sends nothing to a port on which the kernel's socket
# tables show no listener of this user: once the program has ended, another account may
# listen there, and the line carries the session's token, the request and the answer. It never writes output and always exits with 0, so it can
# neither block nor fail anything the agent does.
import json
import os
import socket
import sys
import time

STATUS_OF_NOTIFICATION = {"permission_prompt": "wait_input", "idle_prompt": "idle"}
# Events after which the agent waits for a request: the start of its session (all three
# agents), the end of a turn (Claude Code's and Codex's Stop, Claude Code's StopFailure,
# Gemini CLI's AfterAgent).
IDLE_EVENTS = ("SessionStart", "Stop", "StopFailure", "AfterAgent")
# A request or an answer goes out as its last 64 KiB of UTF-8: the end of an answer is what
# a reader of it needs most.
TEXT_MAX = 64 * 1024
# How long sending a report may take in all, counted once the agent's input is read, and how
# long one attempt waits for the server to accept. A server that refuses, or one whose queue of
# connections is full for a moment, is tried again until the whole limit is spent. A lost
# report leaves a pane listed at work and a hand-over without its answer, so the limit leaves
# room for a busy machine; the agent waits for it only when the program cannot be reached.
TIME_LIMIT = 3.0
ATTEMPT_LIMIT = 0.25
RETRY_PAUSE = 0.02
# The kernel's tables of TCP sockets, and the state of a listening socket in them.
SOCKET_TABLES = ("/proc/net/tcp", "/proc/net/tcp6")
LISTENING = "0A"
# The local addresses (as the tables print them) of a listener that takes a connection to
# 127.0.0.1: 127.0.0.1 and 0.0.0.0, and in IPv6 :: and ::ffff:127.0.0.1.
LOOPBACK_LISTENERS = ("0100007F", "00000000", "0" * 32, "0000000000000000FFFF00000100007F")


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
    if event in IDLE_EVENTS:
        return "idle"
    if event == "Notification":
        nested = data.get("notification")
        kind = first_text(data.get("notification_type"), data.get("type"),
                          nested.get("type") if isinstance(nested, dict) else None)
        return STATUS_OF_NOTIFICATION.get(kind)
    return "working"


def report_line(data, env):
    """The line for a hook's input, or None when nothing is to be sent."""
    if not isinstance(data, dict):
        return None
    event = first_text(data.get("hook_event_name"))
    status = status_for(event, data)
    if status is None:
        return None
    line = {
        "tab_id": env.get("TASVEN_CLI_TAB_ID", ""),
        "tool": env.get("TASVEN_CLI_TOOL", ""),
        "status": status,
        "event": event,
        "token": env.get("TASVEN_CLI_HOOK_TOKEN", ""),
    }
    # The request: "prompt" (Claude Code's and Codex's UserPromptSubmit, Gemini CLI's
    # BeforeAgent and AfterAgent). The answer: "last_assistant_message" (Claude Code's and
    # Codex's Stop) or "prompt_response" (Gemini CLI's AfterAgent).
    answer = data.get("last_assistant_message")
    if not isinstance(answer, str):
        answer = data.get("prompt_response")
    for name, text in (("prompt", last_part(data.get("prompt"))), ("answer", last_part(answer))):
        if text is not None:
            line[name] = text
    # The agent's own ids: its session's, and Codex's id of the turn.
    for name, key in (("session", "session_id"), ("turn", "turn_id")):
        value = data.get(key)
        if isinstance(value, str) and value:
            line[name] = value
    source = data.get("source")
    if event == "SessionStart" and isinstance(source, str) and source:
        line["source"] = source
    return line


def listener_is_own(port, uid):
    """Whether the sockets listening for 127.0.0.1:port are this user's: at least one, and
    none of another user's."""
    found = False
    for path in SOCKET_TABLES:
        try:
            with open(path, encoding="ascii") as table:
                rows = table.read().splitlines()[1:]
        except OSError:
            continue
        for row in rows:
            # "sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid ..."
            fields = row.split()
            if len(fields) < 8 or fields[3] != LISTENING:
                continue
            address, _, hex_port = fields[1].rpartition(":")
            if int(hex_port, 16) != port or address not in LOOPBACK_LISTENERS:
                continue
            if int(fields[7]) != uid:
                return False
            found = True
    return found


def connect(port, deadline):
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        try:
            if listener_is_own(port, os.getuid()):
                return socket.create_connection(("127.0.0.1", port), timeout=min(ATTEMPT_LIMIT, left))
        except OSError:
            pass
        pause = min(RETRY_PAUSE, deadline - time.monotonic())
        if pause > 0:
            time.sleep(pause)


def send(line, port, deadline):
    encoded = (json.dumps(line, ensure_ascii=False) + "\n").encode("utf-8")
    conn = connect(port, deadline)
    if conn is None:
        return
    with conn:
        conn.settimeout(max(deadline - time.monotonic(), 0.05))
        conn.sendall(encoded)
        try:
            conn.recv(256)
        except OSError:
            pass


def main():
    # An argument is no hook's: older versions of the program set the script as Codex's
    # `notify`, which passes the turn in one. Such a call is left alone.
    if len(sys.argv) > 1:
        return
    env = os.environ
    if not env.get("TASVEN_CLI_TAB_ID") or not env.get("TASVEN_CLI_HOOK_TOKEN"):
        return
    port = int(env.get("TASVEN_CLI_HOOK_PORT", ""))
    line = report_line(json.loads(sys.stdin.buffer.read()), env)
    if line is not None:
        send(line, port, time.monotonic() + TIME_LIMIT)


try:
    main()
except BaseException:
    pass
os._exit(0)
