// The agent tools' saved sessions, fetched once for the life of the page and shared by every view that lists them.
import { backendApi, isShellPresent, type SavedSession } from "../api/backendApi";
import type { TranslateFn } from "../i18n/translate";
import { toolInfo } from "../shared/tools";

export type HistoryStatus = "idle" | "loading" | "ready" | "error";

export interface HistoryCacheState {
  sessions: SavedSession[];
  status: HistoryStatus;
}

type Listener = () => void;

let state: HistoryCacheState = { sessions: [], status: "idle" };
const listeners = new Set<Listener>();

function setState(next: HistoryCacheState): void {
  state = next;
  for (const listener of [...listeners]) listener();
}

export function getHistorySnapshot(): HistoryCacheState {
  return state;
}

export function subscribeHistory(listener: Listener): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** Starts a fetch inside the shell when nothing is cached yet or the last fetch failed. */
export function ensureHistoryLoaded(): void {
  if (!isShellPresent()) return;
  if (state.status === "loading" || state.status === "ready") return;
  setState({ sessions: [], status: "loading" });
  backendApi.getNativeHistory().then(
    (answer) => setState({ sessions: sortSessions(answer ?? []), status: "ready" }),
    (error: unknown) => {
      console.error("[history-cache] fetch failed:", error);
      setState({ sessions: state.sessions, status: "error" });
    },
  );
}

/** For tests: back to the page's first state. */
export function resetHistoryCacheForTests(): void {
  state = { sessions: [], status: "idle" };
  listeners.clear();
}

const ISO_DATE_TIME = /^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}/;
const DECIMAL = /^\s*[+-]?(\d+\.?\d*|\.\d+)\s*$/;
// Below this a number counts seconds (it would be a date in early 1973 as milliseconds).
const SECONDS_LIMIT = 100_000_000_000;

/** The saved instant in milliseconds: ISO 8601 text, or decimal seconds or milliseconds; undefined otherwise. */
export function savedAtMillis(savedAt: string | null | undefined): number | undefined {
  if (savedAt === null || savedAt === undefined) return undefined;
  if (ISO_DATE_TIME.test(savedAt)) {
    const ms = Date.parse(savedAt);
    return Number.isNaN(ms) ? undefined : ms;
  }
  if (savedAt.trim() === "") return 0;
  if (!DECIMAL.test(savedAt)) return undefined;
  const n = Number(savedAt);
  return n < SECONDS_LIMIT ? n * 1000 : n;
}

/** Newest first; records without an instant last; equal instants keep the backend's order (a stable sort). */
export function sortSessions(sessions: readonly SavedSession[]): SavedSession[] {
  return sessions
    .map((session, index) => ({ session, index, at: savedAtMillis(session.saved_at) ?? 0 }))
    .sort((a, b) => b.at - a.at || a.index - b.index)
    .map((e) => e.session);
}

export const VISIBLE_CARDS = 30;

/** The cards a list shows: matching names (case-insensitive), at most 30. */
export function visibleSessions(sessions: readonly SavedSession[], search: string): SavedSession[] {
  const needle = search.toLowerCase();
  const matching = needle === "" ? sessions : sessions.filter((s) => s.name.toLowerCase().includes(needle));
  return matching.slice(0, VISIBLE_CARDS);
}

/** Shown only outside the shell, where nothing can be fetched. */
export function sampleSessions(now: number): SavedSession[] {
  const sample = (id: string, name: string, tool: string, cwd: string, at: number): SavedSession => ({
    id,
    name,
    tool,
    cwd,
    session_token: `sample-${id}`,
    saved_at: new Date(at).toISOString(),
    file_path: null,
    turn_count: null,
  });
  return [
    sample("mock-1", "build a flash card website", "claude", "~/projects/flashcards", now),
    sample("mock-2", "build a snake game", "claude", "~/projects/snake", now - 3_600_000),
    sample("mock-3", "refactor components", "qwen", "~/projects/tasven", now - 2 * 86_400_000),
  ];
}

const HOUR = 3_600_000;
const DAY = 86_400_000;

function sameLocalDay(a: number, b: number): boolean {
  const x = new Date(a);
  const y = new Date(b);
  return x.getFullYear() === y.getFullYear() && x.getMonth() === y.getMonth() && x.getDate() === y.getDate();
}


/** "Just now", "Today", "Yesterday", "N days ago" or a short month and day. */
export function relativeDate(savedAt: string | null | undefined, now: number, t: TranslateFn, lang: string): string {
  let at: number;
  const parsed = savedAtMillis(savedAt);
  if (parsed !== undefined && parsed > 0) at = parsed;
  else at = now - DAY;
  const age = now - at;
  if (age < HOUR) return t("time.just_now");
  if (sameLocalDay(at, now)) return t("time.today");
  if (sameLocalDay(at, now - DAY)) return t("time.yesterday");
  const days = Math.floor(age / DAY);
  if (days < 7) return t("time.days_ago", { days });
  return new Date(at).toLocaleDateString(lang === "zh-CN" ? "zh-CN" : "en-US", { month: "short", day: "numeric" });
}

/** A saved session's tool by its product name; a tool the program does not know by its key. */
export function toolLabel(tool: string): string {
  return toolInfo(tool).name ?? tool.charAt(0).toUpperCase() + tool.slice(1);
}

/** Tools with a mark of their own in the list; any other shows a plain grey square. */
export function hasHistoryMark(tool: string): boolean {
  return toolInfo(tool).historyMark === true;
}
