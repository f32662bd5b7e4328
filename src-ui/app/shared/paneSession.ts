// The session id of a grid pane: the tab's id, "::", the grid's word and the pane's number. The backend reads the
// word too: a "pane-" session gets the multi-agent MCP server, a "split-" session none.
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

/** Whether the session is the tab's own or one of its panes'. */
export function sessionOfTab(sessionId: string, tabId: string | undefined): boolean {
  if (tabId === undefined) return false;
  return sessionId === tabId || sessionId.startsWith(tabId + SEPARATOR);
}
