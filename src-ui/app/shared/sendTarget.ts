// Which terminal session a text for "the active tab" goes to: the tab's own, or in a grid tab its focused pane.
import { paneSessionId } from "../shared/paneSession";
import type { TerminalTab } from "../shared/store";
import { toolInfo } from "../shared/tools";

/** The session id to type into, or undefined for a grid tab without a focused pane. */
export function sendTargetId(tab: TerminalTab, focusedPane: number | undefined): string | undefined {
  const grid = toolInfo(tab.tool).grid;
  if (grid === undefined) return tab.id;
  return focusedPane === undefined ? undefined : paneSessionId(tab.id, grid.kind, focusedPane);
}
