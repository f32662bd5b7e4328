// Which terminal session a text for "the active tab" goes to: the tab's own, or in a grid tab its working pane.
import { paneSessionId } from "./paneSession";
import type { TerminalTab } from "./store";
import { toolInfo } from "./tools";
import { getWorkingPane, getTerminalHandle } from "./terminalRegistry";

/** The session id to type into, or undefined for a grid tab without a working pane. */
export function sendTargetId(tab: TerminalTab, workingPane: number | undefined): string | undefined {
  const grid = toolInfo(tab.tool).grid;
  if (grid === undefined) return tab.id;
  return workingPane === undefined ? undefined : paneSessionId(tab.id, grid.kind, workingPane);
}

/** Pastes and submits the text; false when there is no tab, no working pane in a grid, or no terminal. */
export function sendToTab(tab: TerminalTab | undefined, text: string): boolean {
  if (tab === undefined) return false;
  const target = sendTargetId(tab, getWorkingPane(tab.id));
  const handle = target === undefined ? undefined : getTerminalHandle(target);
  return handle === undefined ? false : handle.paste(text);
}
