// Turns the hook server's `agent-status` events into the status each tab shows, adding what the hooks do not say:
// a PreToolUse that nothing follows is a permission prompt, a long silence is idleness, and the user's own Enter is
// the start of work, until the agent shows that it was none. Everything is keyed by the payload's `tab_id`.
import { listen } from "../api/backendApi";
import type { AgentStatus } from "./store";

export interface AgentStatusRecord {
  tab_id: string;
  tool: string;
  status: AgentStatus;
  event: string;
}

export type AgentStatusSink = (record: AgentStatusRecord) => void;

/** A PreToolUse with no follow-up for this long is taken as a permission prompt waiting for the user. */
export const PERMISSION_INFER_MS = 3500;
/** A non-idle tab with no event for this long is taken as idle. */
export const AUTO_IDLE_MS = 30000;
/**
 * An Enter at an idle agent's prompt that no hook event follows within this long submitted nothing (an empty prompt,
 * the answer to a question of the agent's own, a command it handles itself): the agent still waits at its prompt.
 * A submitted prompt is reported before the agent starts on it, by a hook command that has to start an interpreter:
 * seconds on a busy machine whose `python` is a version manager's shim. Shorter, a slow hook makes the dots blink
 * idle; longer, the dots of an agent that waits say "working" for longer.
 */
export const SUBMIT_CONFIRM_MS = 4500;

interface Subscription {
  sink: AgentStatusSink;
}

// One subscription at a time; the newest wins. A stale subscription neither delivers nor touches the timers.
let current: Subscription | null = null;
const permissionTimers = new Map<string, ReturnType<typeof setTimeout>>();
const idleTimers = new Map<string, ReturnType<typeof setTimeout>>();
const confirmTimers = new Map<string, ReturnType<typeof setTimeout>>();
// The last status delivered for each tab that is not idle; a tab missing here is idle.
const busy = new Map<string, AgentStatus>();

function deliver(record: AgentStatusRecord): void {
  if (current === null) return;
  if (record.status === "idle") busy.delete(record.tab_id);
  else busy.set(record.tab_id, record.status);
  current.sink(record);
}

function cancel(timers: Map<string, ReturnType<typeof setTimeout>>, tabId: string): void {
  const timer = timers.get(tabId);
  if (timer === undefined) return;
  clearTimeout(timer);
  timers.delete(tabId);
}

function cancelAll(): void {
  for (const timers of [permissionTimers, idleTimers, confirmTimers]) {
    for (const timer of timers.values()) clearTimeout(timer);
    timers.clear();
  }
  busy.clear();
}

function armAutoIdle(tabId: string, tool: string): void {
  cancel(idleTimers, tabId);
  const timer = setTimeout(() => {
    idleTimers.delete(tabId);
    deliver({ tab_id: tabId, tool, status: "idle", event: "AutoIdleFallback" });
  }, AUTO_IDLE_MS);
  idleTimers.set(tabId, timer);
}

function isAgentStatus(value: unknown): value is AgentStatus {
  return value === "working" || value === "wait_input" || value === "idle";
}

/**
 * The hook payload, or null for anything else. The session monitor's own status events carry `id` instead of
 * `tab_id` and are meant for no tab; they, and malformed payloads, must not arm timers or reach the store.
 */
function toRecord(payload: unknown): AgentStatusRecord | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p.tab_id !== "string" || p.tab_id === "" || !isAgentStatus(p.status)) return null;
  return {
    tab_id: p.tab_id,
    tool: typeof p.tool === "string" ? p.tool : "",
    status: p.status,
    event: typeof p.event === "string" ? p.event : "",
  };
}

function onAgentStatus(payload: unknown): void {
  const record = toRecord(payload);
  if (record === null) return;
  const tabId = record.tab_id;

  // Any event for the tab answers a pending PreToolUse (the tool ran, or the prompt was reported outright) and shows
  // that the user's Enter reached the agent.
  cancel(permissionTimers, tabId);
  cancel(confirmTimers, tabId);
  if (record.status === "idle") cancel(idleTimers, tabId);
  else armAutoIdle(tabId, record.tool);

  if (record.status !== "wait_input" && record.event === "PreToolUse") {
    const timer = setTimeout(() => {
      permissionTimers.delete(tabId);
      deliver({ ...record, status: "wait_input", event: "PermissionInferred" });
    }, PERMISSION_INFER_MS);
    permissionTimers.set(tabId, timer);
  }
  deliver(record);
}

/**
 * Installs `sink` as the receiver of every status, received or inferred, and subscribes to `agent-status`. The
 * returned function ends it; it may be called before the subscription is established, which then ends as soon as
 * it is.
 */
export function subscribeAgentStatus(sink: AgentStatusSink): () => void {
  const subscription: Subscription = { sink };
  if (current !== null) cancelAll(); // Timers armed for the previous sink are not this one's business.
  current = subscription;
  let disposed = false;
  let unlisten: (() => Promise<void>) | null = null;

  const end = (stop: () => Promise<void>): void => {
    stop().catch((error: unknown) => console.error("[agent-status] unlisten failed:", error));
  };

  listen<unknown>("agent-status", (payload) => {
    if (current === subscription) onAgentStatus(payload);
  }).then(
    (stop) => {
      if (disposed) end(stop);
      else unlisten = stop;
    },
    (error: unknown) => console.error("[agent-status] subscription failed:", error),
  );

  return () => {
    if (disposed) return;
    disposed = true;
    if (current === subscription) {
      current = null;
      cancelAll();
    }
    if (unlisten !== null) end(unlisten);
  };
}

/**
 * The user pressed Enter in a claude tab: the agent is working on what was typed. When it was idle, that holds only
 * once its hooks confirm it; an Enter that was no prompt makes them say nothing at all.
 */
export function notifyUserSubmitted(tabId: string, tool: string): void {
  if (current === null) return;
  // An Enter while the agent works or asks something answers or adds to that work, which the hooks report when done.
  const atPrompt = !busy.has(tabId);
  cancel(permissionTimers, tabId);
  deliver({ tab_id: tabId, tool, status: "working", event: "UserSubmitted" });
  armAutoIdle(tabId, tool);
  if (!atPrompt && !confirmTimers.has(tabId)) return;
  cancel(confirmTimers, tabId);
  const timer = setTimeout(() => {
    confirmTimers.delete(tabId);
    cancel(idleTimers, tabId);
    deliver({ tab_id: tabId, tool, status: "idle", event: "NothingSubmitted" });
  }, SUBMIT_CONFIRM_MS);
  confirmTimers.set(tabId, timer);
}
