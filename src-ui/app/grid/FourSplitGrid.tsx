// An independent split tab: two to four panes side by side, each its own tool in its own folder, with no
// coordination between them. Their pane sessions are split panes (shared/paneSession), to which the backend attaches
// no MCP server.
import { useMemo, useState, type CSSProperties, type ReactElement } from "react";
import { openDialog } from "../api/pageApi";
import { backendApi } from "../api/backendApi";
import { useAppState, type Action, type MultiAgentLayout } from "../shared/store";
import {
  GridWallpaper,
  gridClassName,
  PaneBadge,
  PaneCell,
  PaneTerminal,
  shownPanes,
  ToolOptions,
  useWorkingPane,
  useInstalledTools,
  type GridProps,
  type InstalledTools,
  paneToolsOf,
  type PaneTool,
} from "./gridShared";
import { PANE_TOOLS, toolInfo } from "../shared/tools";
import { paneSessionId } from "../shared/paneSession";

export const SPLIT_TOOLS: readonly PaneTool[] = paneToolsOf(PANE_TOOLS.split);

/** Four panes follow the shared layout setting; two and three are always one row, drawn by the element's style. */
export function splitGridLayout(paneCount: number, layout: MultiAgentLayout): { classes: string[]; style?: CSSProperties } {
  if (paneCount === 4) return { classes: [layout === "grid" ? "multi-agent-grid--grid" : "multi-agent-grid--columns"] };
  return { classes: [], style: { gridTemplateRows: "1fr", gridTemplateColumns: `repeat(${paneCount}, 1fr)` } };
}

/**
 * Starts `tool` in pane n: the folder-less tools at once, the others after the user picked a folder, which also
 * becomes the tab's folder. A cancelled dialog changes nothing, and so does an answer to a request the pane no
 * longer stands by (`stillAsked`: a second choice, or a close, came while the dialog was open).
 */
export async function choosePaneTool(
  tabId: string,
  paneIdx: number,
  tool: string,
  dispatch: (action: Action) => void,
  stillAsked: () => boolean,
  pickFolder: () => Promise<string | string[] | null> = () => openDialog({ directory: true }),
): Promise<void> {
  // A tool that works from its own configuration, not from a project folder, starts at once.
  if (toolInfo(tool).launch?.requiresCwd === false) {
    dispatch({ type: "SET_PANE_TOOL", tabId, paneIdx, tool });
    return;
  }
  try {
    const chosen = await pickFolder();
    const folder = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof folder !== "string" || folder === "" || !stillAsked()) return;
    dispatch({ type: "SET_PANE_TOOL", tabId, paneIdx, tool, folderPath: folder });
    dispatch({ type: "SET_FOLDER", path: folder, id: tabId });
  } catch (error) {
    console.error("[FourSplitGrid] Folder picker failed:", error);
  }
}

export function SplitPanePicker({
  paneIdx,
  onSelect,
  toolsInstalled,
}: {
  paneIdx: number;
  onSelect: (tool: string) => void;
  toolsInstalled: InstalledTools;
}): ReactElement {
  return (
    <div className="empty-pane-picker" data-pane={paneIdx}>
      <ToolOptions tools={SPLIT_TOOLS} installed={toolsInstalled} onSelect={onSelect} />
    </div>
  );
}

/**
 * The request each pane stands by: a choice of tool is one, and the next choice or a close of the pane ends it. An
 * answer that comes late (the folder dialog) acts only for the request it was asked for.
 */
function usePaneRequests() {
  const [last] = useState(() => new Map<number, number>());
  return useMemo(() => {
    const next = (n: number): number => {
      const id = (last.get(n) ?? 0) + 1;
      last.set(n, id);
      return id;
    };
    return {
      /** A new request for pane n, and whether the pane still stands by it. */
      ask: (n: number) => {
        const id = next(n);
        return () => last.get(n) === id;
      },
      drop: (n: number) => void next(n),
    };
  }, [last]);
}

export function FourSplitGrid({ tab, hasBg, bgUrl, bgType, paneCount = 4 }: GridProps): ReactElement {
  const { state, dispatch } = useAppState();
  const installed = useInstalledTools();
  const { working, enter, leave } = useWorkingPane(tab.id);
  const panes = shownPanes(tab, paneCount);
  const layout = splitGridLayout(paneCount, state.multiAgentLayout);
  const asking = usePaneRequests();

  const closePane = (n: number): void => {
    backendApi.vadoTerminalKill(paneSessionId(tab.id, "split", n)).catch(() => {
      // The view's own kill on unmount follows anyway.
    });
    leave(n);
    asking.drop(n);
    // Also forgets the pane's folder: the next tool asks for one again.
    dispatch({ type: "SET_PANE_TOOL", tabId: tab.id, paneIdx: n, tool: null });
  };

  return (
    <div className={gridClassName(layout.classes, hasBg, bgUrl)} style={layout.style} data-tab-id={tab.id}>
      <GridWallpaper hasBg={hasBg} bgUrl={bgUrl} bgType={bgType} />
      {panes.map((pane) => {
        const n = pane.paneIdx;
        const sessionId = paneSessionId(tab.id, "split", n);
        const ownFolder = pane.folderPath ?? null;
        return (
          <PaneCell
            key={n}
            paneIdx={n}
            dimmed={working !== null && working !== n}
            onEnter={() => {
              enter(n);
              // The tab's folder, and with it the Explorer, follows the pane the user works in.
              if (ownFolder) dispatch({ type: "SET_FOLDER", path: ownFolder, id: tab.id });
            }}
          >
            <PaneBadge paneIdx={n} occupied={pane.tool !== null} dot={false} onClose={() => closePane(n)} />
            {pane.tool === null ? (
              <SplitPanePicker
                paneIdx={n}
                onSelect={(tool) => void choosePaneTool(tab.id, n, tool, dispatch, asking.ask(n))}
                toolsInstalled={installed}
              />
            ) : (
              <PaneTerminal
                key={sessionId}
                sessionId={sessionId}
                pane={{ ...pane, tool: pane.tool }}
                folderPath={ownFolder ?? tab.folderPath}
                isActive={working === n}
                hasBg={hasBg}
              />
            )}
          </PaneCell>
        );
      })}
    </div>
  );
}

export default FourSplitGrid;
