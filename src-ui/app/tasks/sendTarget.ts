// Which terminal session a text for "the active tab" goes to: the tab's own, or in a grid tab its focused pane.
import { multiAgentPaneId, splitPaneId } from "../grid";
import type { TerminalTab } from "../shared/store";

const AGENT_GRIDS: ReadonlySet<string> = new Set(["multi-agent", "two-agent", "three-agent"]);
const SPLIT_GRIDS: ReadonlySet<string> = new Set(["two-split", "three-split", "four-split"]);

/** The session id to type into, or undefined for a grid tab without a focused pane. */
export function sendTargetId(tab: TerminalTab, focusedPane: number | undefined): string | undefined {
  const tool = tab.tool ?? "";
  if (AGENT_GRIDS.has(tool)) return focusedPane === undefined ? undefined : multiAgentPaneId(tab.id, focusedPane);
  if (SPLIT_GRIDS.has(tool)) return focusedPane === undefined ? undefined : splitPaneId(tab.id, focusedPane);
  return tab.id;
}
