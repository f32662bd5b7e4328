import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  type AgentStatusRecord,
  AUTO_IDLE_MS,
  notifyUserSubmitted,
  PERMISSION_INFER_MS,
  subscribeAgentStatus,
} from "./agentStatusTracker";
import { type FakeShell, installFakeShell, removeFakeShell } from "../testing/fakeShell";

// Lets the asynchronous `listen` settle; fake timers leave promise jobs alone.
async function settle(): Promise<void> {
  for (let i = 0; i < 10; i += 1) await Promise.resolve();
}

const hook = (tab: string, status: string, event: string, tool = "claude") => ({ tab_id: tab, tool, status, event });

type Step =
  | { emit: unknown }
  | { wait: number }
  | { enter: string; tool?: string };

/** What the sink saw, as "time tab status event", time in ms since the test began. */
function describeRecord(start: number, r: AgentStatusRecord): string {
  return `${Date.now() - start} ${r.tab_id} ${r.status} ${r.event}`;
}

let shell: FakeShell;
let unsubscribe: (() => void) | undefined;

beforeEach(() => {
  vi.useFakeTimers();
  shell = installFakeShell({});
});

afterEach(() => {
  unsubscribe?.();
  unsubscribe = undefined;
  removeFakeShell();
  vi.useRealTimers();
});

async function run(steps: Step[]): Promise<string[]> {
  const start = Date.now();
  const seen: string[] = [];
  unsubscribe = subscribeAgentStatus((r) => seen.push(describeRecord(start, r)));
  await settle();
  for (const step of steps) {
    if ("emit" in step) shell.emit("agent-status", step.emit);
    else if ("wait" in step) vi.advanceTimersByTime(step.wait);
    else notifyUserSubmitted(step.enter, step.tool ?? "claude");
  }
  // Long enough for every timer still pending to fire.
  vi.advanceTimersByTime(AUTO_IDLE_MS * 2);
  return seen;
}

describe("agent status tracker", () => {
  it("has the documented delays", () => {
    expect([PERMISSION_INFER_MS, AUTO_IDLE_MS]).toEqual([3500, 30000]);
  });

  it.each<{ name: string; steps: Step[]; expected: string[] }>([
    {
      name: "a PreToolUse that nothing follows becomes a permission prompt after 3.5 s, then idle after 30 s",
      steps: [{ emit: hook("t1", "working", "PreToolUse") }],
      expected: ["0 t1 working PreToolUse", "3500 t1 wait_input PermissionInferred", "30000 t1 idle AutoIdleFallback"],
    },
    {
      name: "a PreToolUse answered within 3.5 s is never taken for a prompt",
      steps: [
        { emit: hook("t1", "working", "PreToolUse") },
        { wait: 1000 },
        { emit: hook("t1", "working", "PostToolUse") },
      ],
      expected: ["0 t1 working PreToolUse", "1000 t1 working PostToolUse", "31000 t1 idle AutoIdleFallback"],
    },
    {
      name: "a prompt reported outright cancels the inference and is passed on",
      steps: [
        { emit: hook("t1", "working", "PreToolUse") },
        { wait: 3499 },
        { emit: hook("t1", "wait_input", "Notification") },
      ],
      expected: ["0 t1 working PreToolUse", "3499 t1 wait_input Notification", "33499 t1 idle AutoIdleFallback"],
    },
    {
      name: "an idle event within 30 s cancels the idle fallback",
      steps: [{ emit: hook("t1", "working", "UserPromptSubmit") }, { wait: 29000 }, { emit: hook("t1", "idle", "Stop") }],
      expected: ["0 t1 working UserPromptSubmit", "29000 t1 idle Stop"],
    },
    {
      name: "every event restarts the 30 s of silence",
      steps: [
        { emit: hook("t1", "working", "UserPromptSubmit") },
        { wait: 20000 },
        { emit: hook("t1", "working", "PostToolUse") },
      ],
      expected: ["0 t1 working UserPromptSubmit", "20000 t1 working PostToolUse", "50000 t1 idle AutoIdleFallback"],
    },
    {
      name: "the user's Enter starts work and cancels a pending inference",
      steps: [
        { emit: hook("t1", "working", "PreToolUse") },
        { wait: 1000 },
        { enter: "t1" },
      ],
      expected: ["0 t1 working PreToolUse", "1000 t1 working UserSubmitted", "31000 t1 idle AutoIdleFallback"],
    },
    {
      name: "the user's Enter in a tab waiting for input",
      steps: [{ emit: hook("t1", "wait_input", "Notification") }, { wait: 5000 }, { enter: "t1" }],
      expected: ["0 t1 wait_input Notification", "5000 t1 working UserSubmitted", "35000 t1 idle AutoIdleFallback"],
    },
    {
      name: "an Enter at the prompt of a fresh tab that no hook event follows submitted nothing",
      steps: [{ enter: "t1" }],
      expected: ["0 t1 working UserSubmitted", "4500 t1 idle NothingSubmitted"],
    },
    {
      name: "an Enter at the prompt after the end of a turn, confirmed by the agent's own hook, is work",
      steps: [
        { emit: hook("t1", "idle", "Stop") },
        { wait: 1000 },
        { enter: "t1" },
        { wait: 4499 },
        { emit: hook("t1", "working", "UserPromptSubmit") },
      ],
      expected: [
        "0 t1 idle Stop",
        "1000 t1 working UserSubmitted",
        "5499 t1 working UserPromptSubmit",
        "35499 t1 idle AutoIdleFallback",
      ],
    },
    {
      name: "a second Enter at the prompt waits for the hooks anew",
      steps: [{ enter: "t1" }, { wait: 3000 }, { enter: "t1" }],
      expected: ["0 t1 working UserSubmitted", "3000 t1 working UserSubmitted", "7500 t1 idle NothingSubmitted"],
    },
    {
      name: "only the tab's own hook events confirm its Enter",
      steps: [{ enter: "t1" }, { wait: 1000 }, { emit: hook("t2", "working", "UserPromptSubmit") }],
      expected: [
        "0 t1 working UserSubmitted",
        "1000 t2 working UserPromptSubmit",
        "4500 t1 idle NothingSubmitted",
        "31000 t2 idle AutoIdleFallback",
      ],
    },
    {
      name: "tabs keep their own timers",
      steps: [
        { emit: hook("t1", "working", "PreToolUse") },
        { wait: 1000 },
        { emit: hook("t2", "idle", "Stop") },
      ],
      expected: [
        "0 t1 working PreToolUse",
        "1000 t2 idle Stop",
        "3500 t1 wait_input PermissionInferred",
        "30000 t1 idle AutoIdleFallback",
      ],
    },
    {
      name: "the session monitor's payloads carry no tab_id and change no tab",
      steps: [
        { emit: { id: "t1", status: "working", silence_ms: 0, tool: "claude" } },
        { emit: { id: "t1", status: "idle", silence_ms: 9000, tool: null } },
      ],
      expected: [],
    },
    {
      name: "malformed payloads are ignored",
      steps: [{ emit: null }, { emit: "working" }, { emit: hook("t1", "busy", "PreToolUse") }, { emit: hook("", "working", "PreToolUse") }],
      expected: [],
    },
  ])("$name", async ({ steps, expected }) => {
    expect(await run(steps)).toEqual(expected);
  });

  it("passes the hook's tool on in inferred records", async () => {
    const seen: AgentStatusRecord[] = [];
    unsubscribe = subscribeAgentStatus((r) => seen.push(r));
    await settle();
    shell.emit("agent-status", hook("t1", "working", "PreToolUse", "claude"));
    vi.advanceTimersByTime(PERMISSION_INFER_MS);
    expect(seen[1]).toEqual({ tab_id: "t1", tool: "claude", status: "wait_input", event: "PermissionInferred" });
  });

  it("does nothing for the user's Enter while no sink is installed", async () => {
    notifyUserSubmitted("t1", "claude");
    // A timer armed by that call would fire into the sink installed afterwards.
    expect(await run([])).toEqual([]);
  });

  it("delivers nothing after unsubscribing with timers pending, and ends the event subscription", async () => {
    const seen: AgentStatusRecord[] = [];
    const stop = subscribeAgentStatus((r) => seen.push(r));
    await settle();
    shell.emit("agent-status", hook("t1", "working", "PreToolUse"));
    notifyUserSubmitted("t2", "claude");
    expect(seen).toHaveLength(2);

    stop();
    await settle();
    vi.advanceTimersByTime(AUTO_IDLE_MS * 2);
    shell.emit("agent-status", hook("t1", "working", "PostToolUse"));
    notifyUserSubmitted("t1", "claude");

    expect(seen).toHaveLength(2);
    expect(shell.unlistenCount()).toBe(1);
  });

  it("ends a subscription that is unsubscribed before it was established", async () => {
    const seen: AgentStatusRecord[] = [];
    const stop = subscribeAgentStatus((r) => seen.push(r));
    stop();
    await settle();

    shell.emit("agent-status", hook("t1", "working", "PreToolUse"));
    expect(seen).toEqual([]);
    expect(shell.unlistenCount()).toBe(1);
  });

  it("leaves the newer subscription alone when an older one ends late (remounts)", async () => {
    const first: string[] = [];
    const second: string[] = [];
    const stopFirst = subscribeAgentStatus((r) => first.push(r.event));
    unsubscribe = subscribeAgentStatus((r) => second.push(r.event));
    await settle();
    stopFirst();
    await settle();

    shell.emit("agent-status", hook("t1", "working", "PreToolUse"));
    vi.advanceTimersByTime(PERMISSION_INFER_MS);

    expect(first).toEqual([]);
    expect(second).toEqual(["PreToolUse", "PermissionInferred"]);
  });

  it("subscribes without error outside the shell", async () => {
    removeFakeShell();
    const seen: AgentStatusRecord[] = [];
    unsubscribe = subscribeAgentStatus((r) => seen.push(r));
    await settle();
    notifyUserSubmitted("t1", "claude");
    expect(seen.map((r) => r.event)).toEqual(["UserSubmitted"]);
  });
});
