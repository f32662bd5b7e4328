// Page-wide routing of the four terminal events and the small registries through which other components reach a
// mounted terminal view. Plain module state: one page, one set of maps, nothing persisted.
import { listen } from "../api/backendApi";
import { parsePaneSessionId } from "./paneSession";

export interface TerminalOutput {
  id: string;
  data: string;
}
export interface TerminalStatus {
  id: string;
  running: boolean;
  exit_code: number | null;
}
export interface CwdPayload {
  id: string;
  cwd: string;
}
export interface TerminalExitEvent {
  id: string;
  exit_code: number;
}

export interface TerminalEventCallbacks {
  /** May answer a promise: the view takes no more output until it settles (its emulator is behind). */
  onOutput?: (data: string) => void | Promise<void>;
  onStatus?: (running: boolean, exitCode: number | null) => void;
  onCwd?: (cwd: string) => void;
  onExit?: (exitCode: number) => void;
}

export interface TerminalHandle {
  /** Pastes the text into the session and submits it; false when the view has no emulator yet. */
  paste(text: string): boolean;
  /** The point just below the cursor's cell in window pixels, or null when the view is not drawn. */
  cursorScreenPos(): { x: number; y: number } | null;
}

type Unsubscribe = () => void;

const outputCallbacks = new Map<string, (data: string) => void | Promise<void>>();
const statusCallbacks = new Map<string, (running: boolean, exitCode: number | null) => void>();
const cwdCallbacks = new Map<string, (cwd: string) => void>();
const exitCallbacks = new Map<string, (exitCode: number) => void>();

// A payload comes from the backend as JSON; one without a usable id cannot be routed and is dropped.
function idOf(payload: unknown): string | undefined {
  if (typeof payload !== "object" || payload === null) return undefined;
  const id = (payload as { id?: unknown }).id;
  return typeof id === "string" ? id : undefined;
}

interface ListenerSpec {
  event: string;
  route(payload: unknown): void | Promise<void>;
}

// Installed in this order: output, status, folder, exit.
const LISTENERS: readonly ListenerSpec[] = [
  {
    event: "vado-terminal-output",
    route(p) {
      const id = idOf(p);
      return id === undefined ? undefined : outputCallbacks.get(id)?.((p as TerminalOutput).data);
    },
  },
  {
    event: "vado-terminal-status",
    route(p) {
      const id = idOf(p);
      if (id === undefined) return;
      const s = p as TerminalStatus;
      statusCallbacks.get(id)?.(s.running, s.exit_code ?? null);
    },
  },
  {
    event: "vado-terminal-cwd",
    route(p) {
      const id = idOf(p);
      if (id !== undefined) cwdCallbacks.get(id)?.((p as CwdPayload).cwd);
    },
  },
  {
    event: "vado-terminal-exit",
    route(p) {
      const id = idOf(p);
      if (id !== undefined) exitCallbacks.get(id)?.((p as TerminalExitEvent).exit_code);
    },
  },
];

// The unsubscribe functions of the shell listeners, by event. They are kept for the life of the page.
const installed = new Map<string, () => Promise<void>>();
let pending: Promise<void> | undefined;

async function install(): Promise<void> {
  for (const spec of LISTENERS) {
    // A listener that was installed by an earlier, partly failed installation stays; subscribing it again would
    // deliver each of its events twice.
    if (installed.has(spec.event)) continue;
    const unlisten = await listen<unknown>(spec.event, (payload) => spec.route(payload));
    installed.set(spec.event, unlisten);
  }
}

/**
 * Resolves once the four shell listeners are installed; concurrent callers share one installation. A failed
 * installation is not kept: the next call tries again for the listeners that are still missing, so one refused
 * subscription does not leave every later terminal unable to start until the page reloads.
 */
export function ensureTerminalListeners(): Promise<void> {
  if (installed.size === LISTENERS.length) return Promise.resolve();
  if (pending !== undefined) return pending;
  const attempt = install().finally(() => {
    if (pending === attempt) pending = undefined;
  });
  pending = attempt;
  return attempt;
}

function removeIfSame<V>(map: Map<string, V>, id: string, value: V | undefined): void {
  if (value !== undefined && map.get(id) === value) map.delete(id);
}

/**
 * Routes the session's events to the given callbacks (replacing earlier ones for the same id). The returned
 * function removes only these very callbacks: an old view that unsubscribes late leaves a newer view's in place.
 */
export async function subscribeTerminalEvents(
  sessionId: string,
  callbacks: TerminalEventCallbacks,
): Promise<Unsubscribe> {
  await ensureTerminalListeners();
  const { onOutput, onStatus, onCwd, onExit } = callbacks;
  if (onOutput) outputCallbacks.set(sessionId, onOutput);
  if (onStatus) statusCallbacks.set(sessionId, onStatus);
  if (onCwd) cwdCallbacks.set(sessionId, onCwd);
  if (onExit) exitCallbacks.set(sessionId, onExit);
  return () => {
    removeIfSame(outputCallbacks, sessionId, onOutput);
    removeIfSame(statusCallbacks, sessionId, onStatus);
    removeIfSame(cwdCallbacks, sessionId, onCwd);
    removeIfSame(exitCallbacks, sessionId, onExit);
  };
}

const focusFns = new Map<string, () => void>();
const handles = new Map<string, TerminalHandle>();
// The pane the user works in, per grid tab.
const workingPanes = new Map<string, number>();

export function registerTerminalFocus(sessionId: string, focusFn: () => void): Unsubscribe {
  focusFns.set(sessionId, focusFn);
  return () => removeIfSame(focusFns, sessionId, focusFn);
}

/**
 * Hands the keyboard to the view of `sessionId`; a grid tab's id stands for its working pane (the tab has no view of
 * its own). True when a view took the keyboard: false for an id without a view, and for a grid tab while no pane is
 * the working one or the working pane has no view (its tool not chosen yet).
 */
export function focusTerminal(sessionId: string): boolean {
  const working = workingPanes.get(sessionId);
  const id = focusFns.has(sessionId) ? sessionId : paneViews(sessionId).find((pane) => pane.paneIdx === working)?.id;
  const focus = id === undefined ? undefined : focusFns.get(id);
  if (focus === undefined) return false;
  focus();
  return true;
}

/** The panes of grid tab `tabId` that have a view, by pane number. */
export function paneViews(tabId: string): Array<{ paneIdx: number; id: string }> {
  const views: Array<{ paneIdx: number; id: string }> = [];
  for (const id of focusFns.keys()) {
    const of = parsePaneSessionId(id);
    if (of?.tabId === tabId) views.push({ paneIdx: of.paneIdx, id });
  }
  return views.sort((x, y) => x.paneIdx - y.paneIdx);
}

export function registerTerminalHandle(sessionId: string, handle: TerminalHandle): Unsubscribe {
  handles.set(sessionId, handle);
  return () => removeIfSame(handles, sessionId, handle);
}

export function getTerminalHandle(sessionId: string): TerminalHandle | undefined {
  return handles.get(sessionId);
}

export function setWorkingPane(tabId: string, paneIdx?: number | null): void {
  if (paneIdx === null || paneIdx === undefined) workingPanes.delete(tabId);
  else workingPanes.set(tabId, paneIdx);
}

export function getWorkingPane(tabId: string): number | undefined {
  return workingPanes.get(tabId);
}
