// The session id of a grid pane: the tab's id, "::", the grid's word and the pane's number. The backend reads the
// word too: a "pane-" session gets the multi-agent MCP server, a "split-" session none.
import type { Action } from "./store";

export type PaneGrid = "agents" | "split";

const WORD: Readonly<Record<PaneGrid, string>> = { agents: "pane", split: "split" };
const SEPARATOR = "::";
const PANE_SESSION = /^(.+)::(pane|split)-(\d+)$/;

export function paneSessionId(tabId: string, grid: PaneGrid, paneIdx: number): string {
  return `${tabId}${SEPARATOR}${WORD[grid]}-${paneIdx}`;
}

/** The tab, grid and pane of a pane's session id; undefined for a tab's own session. */
export function parsePaneSessionId(sessionId: string): { tabId: string; grid: PaneGrid; paneIdx: number } | undefined {
  const match = PANE_SESSION.exec(sessionId);
  if (match === null) return undefined;
  return { tabId: match[1]!, grid: match[2] === WORD.agents ? "agents" : "split", paneIdx: Number(match[3]) };
}

/**
 * What a session's report of its folder changes: a tab's own session sets its tab's folder, shown or not; a split
 * pane's session sets its pane's folder, which the tab takes when the user enters that pane; and a pane's session
 * sets the tab's (which the Explorer shows) only while it is the tab's working pane. A multi-agent pane has no folder
 * of its own: its agents all work in the tab's.
 */
export function folderReportActions(sessionId: string, path: string, workingPane: (tabId: string) => number | undefined): Action[] {
  const pane = parsePaneSessionId(sessionId);
  if (pane === undefined) return [{ type: "SET_FOLDER", path, id: sessionId }];
  const { tabId, grid, paneIdx } = pane;
  const actions: Action[] = grid === "split" ? [{ type: "SET_PANE_FOLDER", tabId, paneIdx, path }] : [];
  if (workingPane(tabId) === paneIdx) actions.push({ type: "SET_FOLDER", path, id: tabId });
  return actions;
}
