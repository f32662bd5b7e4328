import { beforeEach, describe, expect, it } from "vitest";
import { isSafeRemoteWord, parsePort, pillFallbackPassword, remoteToolData } from "./remoteModel";
import {
  addRemoteHistory,
  loadRemoteConfig,
  loadRemoteHistory,
  MAX_REMOTE_HISTORY,
  REMOTE_CONFIG_KEY,
  REMOTE_HISTORY_KEY,
  removeRemoteHistory,
  saveRemoteConfig,
  saveRemoteHistory,
  type RemoteHistoryEntry,
  type RemoteProtocol,
} from "../shared/remoteSettings";

beforeEach(() => localStorage.clear());

function ids(): () => string {
  let n = 0;
  return () => `new-${++n}`;
}

const entry = (id: string, host: string, port = "22", protocol: RemoteProtocol = "ssh", user = "root"): RemoteHistoryEntry => ({
  id,
  protocol,
  host,
  port,
  user,
});

describe("remote history", () => {
  it.each<[string, RemoteHistoryEntry[], Parameters<typeof addRemoteHistory>[1], string[]]>([
    ["a new target goes first with a new id", [entry("a", "h1")], { protocol: "ssh", host: "h2", port: "22", user: "u" }, ["new-1", "a"]],
    ["the same target replaces its pill by a new one", [entry("a", "h1"), entry("b", "h2")], { protocol: "ssh", host: "h2", port: "22", user: "x" }, ["new-1", "a"]],
    ["another protocol on the same host and port is another pill", [entry("a", "h1", "22", "ssh")], { protocol: "ws", host: "h1", port: "22", user: "" }, ["new-1", "a"]],
    ["an empty port is its own target", [entry("a", "h1", "22")], { protocol: "ssh", host: "h1", port: "", user: "root" }, ["new-1", "a"]],
    ["hosts compare exactly", [entry("a", "H1")], { protocol: "ssh", host: "h1", port: "22", user: "root" }, ["new-1", "a"]],
    ["a clicked pill moves to the front with its own id", [entry("a", "h1"), entry("b", "h2")], entry("b", "h2"), ["b", "a"]],
  ])("%s", (_name, list, target, expected) => {
    expect(addRemoteHistory(list, target, ids()).map((e) => e.id)).toEqual(expected);
  });

  it("an eleventh distinct target drops the oldest", () => {
    let list: RemoteHistoryEntry[] = [];
    const next = ids();
    for (let i = 1; i <= MAX_REMOTE_HISTORY + 1; i++) list = addRemoteHistory(list, { protocol: "ssh", host: `h${i}`, port: "22", user: "u" }, next);
    expect(list).toHaveLength(MAX_REMOTE_HISTORY);
    expect(list[0]?.host).toBe("h11");
    expect(list.map((e) => e.host)).not.toContain("h1");
  });

  it("keeps the port as typed and round-trips through storage; removal takes one entry by id", () => {
    const list = [entry("a", "h1", ""), entry("b", "h2", "2222", "ws", "")];
    saveRemoteHistory(list);
    expect(loadRemoteHistory()).toEqual(list);
    expect(removeRemoteHistory(list, "a")).toEqual([list[1]]);
  });

  it("reads past broken storage: not JSON, not a list, entries without id, host or a known protocol", () => {
    localStorage.setItem(REMOTE_HISTORY_KEY, "{oops");
    expect(loadRemoteHistory()).toEqual([]);
    localStorage.setItem(REMOTE_HISTORY_KEY, JSON.stringify({ a: 1 }));
    expect(loadRemoteHistory()).toEqual([]);
    localStorage.setItem(
      REMOTE_HISTORY_KEY,
      JSON.stringify([null, { host: "h" }, { id: "x", host: "", protocol: "ssh" }, { id: "y", host: "h", protocol: "telnet" }, { id: "z", host: "h", protocol: "ws", port: 7681 }]),
    );
    expect(loadRemoteHistory()).toEqual([{ id: "z", protocol: "ws", host: "h", port: "7681", user: "" }]);
  });
});

describe("last settings", () => {
  it("never store a password, even when the caller's object carries one", () => {
    saveRemoteConfig({ protocol: "ssh", host: "h", port: 22, username: "u", password: "pw" } as never);
    expect(localStorage.getItem(REMOTE_CONFIG_KEY)).toBe('{"protocol":"ssh","host":"h","port":22,"username":"u"}');
  });

  it.each<[string, unknown, ReturnType<typeof loadRemoteConfig>]>([
    ["everything present", { protocol: "ws", host: "h", port: 7681, username: "u" }, { protocol: "ws", host: "h", port: "7681", username: "u" }],
    ["empty and 0 values are left out", { protocol: "", host: "", port: 0, username: "" }, {}],
    ["an unknown protocol is left out", { protocol: "telnet", host: "h" }, { host: "h" }],
    ["not an object", [1, 2], {}],
  ])("restore: %s", (_name, stored, expected) => {
    localStorage.setItem(REMOTE_CONFIG_KEY, JSON.stringify(stored));
    expect(loadRemoteConfig()).toEqual(expected);
  });
});

describe("parsePort", () => {
  it.each<[string, RemoteProtocol, number | null]>([
    ["", "ssh", 22],
    ["", "ws", 7681],
    ["  ", "ssh", 22],
    ["0", "ws", 7681],
    ["abc", "ssh", 22],
    ["2222", "ssh", 2222],
    [" 2222 ", "ws", 2222],
    ["22abc", "ssh", 22],
    ["65535", "ssh", 65535],
    // No TCP port: a failed connect rather than a number the backend rejects or wraps.
    ["65536", "ssh", null],
    ["-5", "ssh", null],
  ])("%j for %s gives %s", (text, protocol, expected) => {
    expect(parsePort(text, protocol)).toBe(expected);
  });
});

describe("names handed to ssh", () => {
  it.each<[string, boolean]>([
    ["example.org", true],
    ["192.168.1.100", true],
    ["::1", true],
    ["user.name_1", true],
    ["", false],
    ["-oProxyCommand=touch /tmp/x", false],
    ["a b", false],
    ["a\tb", false],
    ["a\nb", false],
    ["a\u007fb", false],
    ["a\u0085b", false],
    ["a\u00a0b", false],
    ["a\u3000b", false],
  ])("%j safe: %s", (word, safe) => {
    expect(isSafeRemoteWord(word)).toBe(safe);
  });
});

describe("the password a pill sends without a stored one", () => {
  const pill = { host: "db.example", user: "alice" };
  it.each<[string, { host: string; user: string; password: string }, string]>([
    ["the form names the pill's host and user", { host: "db.example", user: "alice", password: "pw" }, "pw"],
    ["blanks around the form's names do not matter", { host: " db.example ", user: "alice  ", password: "pw" }, "pw"],
    ["another host gets none", { host: "web.example", user: "alice", password: "pw" }, ""],
    ["another user gets none", { host: "db.example", user: "root", password: "pw" }, ""],
    ["an empty form gets none", { host: "", user: "", password: "" }, ""],
  ])("%s", (_name, form, expected) => {
    expect(pillFallbackPassword(pill, form)).toBe(expected);
  });
});

it("the start data lists its members in a fixed order, the password last", () => {
  expect(remoteToolData({ username: "u", port: 22, host: "h", protocol: "ssh" }, "p w")).toBe(
    '{"protocol":"ssh","host":"h","port":22,"username":"u","password":"p w"}',
  );
});
