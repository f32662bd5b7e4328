import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeShell, removeFakeShell, type FakeShell } from "../testing/fakeShell";


type Registry = typeof import("./terminalRegistry");

// Module state lives for the page; each test gets a fresh page.
async function freshRegistry(): Promise<Registry> {
  vi.resetModules();
  return import("./terminalRegistry");
}

let shell: FakeShell;
beforeEach(() => {
  shell = installFakeShell({});
});
afterEach(() => removeFakeShell());

describe("event routing", () => {
  const cases = [
    { event: "vado-terminal-output", payload: { id: "A", data: "hi" }, kind: "onOutput", args: ["hi"] },
    { event: "vado-terminal-status", payload: { id: "A", running: false, exit_code: null }, kind: "onStatus", args: [false, null] },
    { event: "vado-terminal-cwd", payload: { id: "A", cwd: "/srv" }, kind: "onCwd", args: ["/srv"] },
    { event: "vado-terminal-exit", payload: { id: "A", exit_code: -1 }, kind: "onExit", args: [-1] },
  ] as const;

  it.each(cases)("$event reaches only the $kind callback of its id", async ({ event, payload, kind, args }) => {
    const r = await freshRegistry();
    const a = { onOutput: vi.fn(), onStatus: vi.fn(), onCwd: vi.fn(), onExit: vi.fn() };
    const b = { onOutput: vi.fn(), onStatus: vi.fn(), onCwd: vi.fn(), onExit: vi.fn() };
    await r.subscribeTerminalEvents("A", a);
    await r.subscribeTerminalEvents("B", b);
    shell.emit(event, payload);
    expect(a[kind]).toHaveBeenCalledExactlyOnceWith(...args);
    for (const other of Object.values(a)) if (other !== a[kind]) expect(other).not.toHaveBeenCalled();
    for (const other of Object.values(b)) expect(other).not.toHaveBeenCalled();
  });

  it.each([
    ["an id nobody subscribed", { id: "nobody", data: "x" }],
    ["no id", { data: "x" }],
    ["a payload that is not a record", null],
  ])("drops an output event with %s", async (_name, payload) => {
    const r = await freshRegistry();
    const onOutput = vi.fn();
    await r.subscribeTerminalEvents("A", { onOutput });
    expect(() => shell.emit("vado-terminal-output", payload)).not.toThrow();
    expect(onOutput).not.toHaveBeenCalled();
  });

  it("installs the four listeners once for views subscribing at the same moment", async () => {
    const r = await freshRegistry();
    const first = vi.fn();
    const second = vi.fn();
    await Promise.all([r.subscribeTerminalEvents("A", { onOutput: first }), r.subscribeTerminalEvents("B", { onOutput: second })]);
    shell.emit("vado-terminal-output", { id: "A", data: "once" });
    // Eight subscriptions would route every event twice.
    expect(first).toHaveBeenCalledTimes(1);
    expect(second).not.toHaveBeenCalled();
  });

  it("routes to the newest registration, and a late unsubscribe of the old view leaves it in place", async () => {
    const r = await freshRegistry();
    const oldView = { onOutput: vi.fn(), onExit: vi.fn() };
    const newView = { onOutput: vi.fn(), onExit: vi.fn() };
    const unsubscribeOld = await r.subscribeTerminalEvents("X", oldView);
    const unsubscribeNew = await r.subscribeTerminalEvents("X", newView);
    unsubscribeOld();
    shell.emit("vado-terminal-output", { id: "X", data: "d" });
    shell.emit("vado-terminal-exit", { id: "X", exit_code: 0 });
    expect(oldView.onOutput).not.toHaveBeenCalled();
    expect(newView.onOutput).toHaveBeenCalledWith("d");
    expect(newView.onExit).toHaveBeenCalledWith(0);
    unsubscribeNew();
    shell.emit("vado-terminal-output", { id: "X", data: "after" });
    expect(newView.onOutput).toHaveBeenCalledTimes(1);
  });

  it("rejects subscriptions while a listener is refused, then retries only the missing ones", async () => {
    const r = await freshRegistry();
    const fake = window.__tasven!;
    const asked: string[] = [];
    let refuse = true;
    window.__tasven = {
      ...fake,
      listen: (event, handler) => {
        asked.push(event);
        if (event === "vado-terminal-cwd" && refuse) return Promise.reject("listen refused");
        return fake.listen(event, handler);
      },
    };
    const onOutput = vi.fn();
    await expect(r.subscribeTerminalEvents("A", { onOutput })).rejects.toBe("listen refused");
    refuse = false;
    await r.subscribeTerminalEvents("A", { onOutput });
    expect(asked).toEqual([
      "vado-terminal-output",
      "vado-terminal-status",
      "vado-terminal-cwd",
      "vado-terminal-cwd",
      "vado-terminal-exit",
    ]);
    shell.emit("vado-terminal-output", { id: "A", data: "x" });
    expect(onOutput).toHaveBeenCalledTimes(1);
  });
});

describe("registries", () => {
  it("focusTerminal calls the registered function and nothing for an id without a view", async () => {
    const r = await freshRegistry();
    const focus = vi.fn();
    const unregister = r.registerTerminalFocus("A", focus);
    r.focusTerminal("B");
    expect(focus).not.toHaveBeenCalled();
    r.focusTerminal("A");
    expect(focus).toHaveBeenCalledTimes(1);
    unregister();
    r.focusTerminal("A");
    expect(focus).toHaveBeenCalledTimes(1);
  });

  // A grid tab has no view under its own id: the page's give-back after a click reached nothing and the keys went
  // nowhere. Its id stands for its working pane; which pane takes the keys while none works is the focus rule's call.
  it("focusTerminal of a grid tab reaches its working pane's view only", async () => {
    const r = await freshRegistry();
    const one = vi.fn();
    const two = vi.fn();
    const three = vi.fn();
    const other = vi.fn();
    r.registerTerminalFocus("g::pane-3", three);
    r.registerTerminalFocus("g::pane-2", two);
    r.registerTerminalFocus("g::pane-1", one);
    r.registerTerminalFocus("h::split-1", other);
    r.setWorkingPane("g", 2);
    r.setWorkingPane("h", 1);
    expect(r.focusTerminal("g")).toBe(true);
    expect([one, two, three, other].map((f) => f.mock.calls.length)).toEqual([0, 1, 0, 0]);
    r.setWorkingPane("g", null);
    expect(r.focusTerminal("g")).toBe(false);
    expect(r.focusTerminal("nothing")).toBe(false);
    expect([one, two, three, other].map((f) => f.mock.calls.length)).toEqual([0, 1, 0, 0]);
    expect(r.paneViews("g")).toEqual([
      { paneIdx: 1, id: "g::pane-1" },
      { paneIdx: 2, id: "g::pane-2" },
      { paneIdx: 3, id: "g::pane-3" },
    ]);
    r.setWorkingPane("h", null);
  });

  it("an old focus registration cannot remove a newer one", async () => {
    const r = await freshRegistry();
    const older = vi.fn();
    const newer = vi.fn();
    const unregisterOlder = r.registerTerminalFocus("X", older);
    r.registerTerminalFocus("X", newer);
    unregisterOlder();
    r.focusTerminal("X");
    expect(newer).toHaveBeenCalledTimes(1);
    expect(older).not.toHaveBeenCalled();
  });

  it("an old handle registration cannot remove a newer one", async () => {
    const r = await freshRegistry();
    const older = { paste: () => false, cursorScreenPos: () => null };
    const newer = { paste: () => true, cursorScreenPos: () => null };
    const unregisterOlder = r.registerTerminalHandle("X", older);
    r.registerTerminalHandle("X", newer);
    unregisterOlder();
    expect(r.getTerminalHandle("X")).toBe(newer);
  });

  it("focused pane: nothing before a press, the pane after, nothing once cleared", async () => {
    const r = await freshRegistry();
    expect(r.getWorkingPane("tab")).toBeUndefined();
    r.setWorkingPane("tab", 3);
    expect(r.getWorkingPane("tab")).toBe(3);
    r.setWorkingPane("tab", null);
    expect(r.getWorkingPane("tab")).toBeUndefined();
  });
});
