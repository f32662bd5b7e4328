// A multi-agent tab: two to four agent panes in the tab's folder, each with its own MCP server (attached by the
// backend when the pane's session starts), which lets the agents list, read and message each other.
import { useEffect, useRef, type ReactElement } from "react";
import { backendApi } from "../api/backendApi";
import { useTranslate } from "../i18n/useTranslate";
import { useAppState, type MultiAgentLayout, type PaneSlot } from "../shared/store";
import {
  GridWallpaper,
  gridClassName,
  PaneBadge,
  PaneCell,
  PaneTerminal,
  showsCompletionDot,
  shownPanes,
  ToolOptions,
  useDotExpiry,
  useWorkingPane,
  useInstalledTools,
  type GridProps,
  type InstalledTools,
  paneToolsOf,
  type PaneTool,
} from "./gridShared";
import { PANE_TOOLS } from "../shared/tools";
import { useLatest } from "../shared/useLatest";
import { pressOnEnterOrSpace } from "../shared/buttonKeys";
import { paneSessionId } from "../shared/paneSession";
import { getTerminalHandle } from "../shared/terminalRegistry";
import { newMarkerScanState, scanCompletionMarkers, type MarkerScanState } from "./completionMarkerScan";

/** The agents the backend can wire to a pane's MCP server. */
export const MULTI_AGENT_TOOLS: readonly PaneTool[] = paneToolsOf(PANE_TOOLS.agents);

export function multiAgentLayoutClasses(paneCount: number, layout: MultiAgentLayout): string[] {
  if (paneCount === 4 && layout === "grid") return ["multi-agent-grid--grid"];
  return ["multi-agent-grid--columns", `multi-agent-grid--columns-${paneCount}`];
}

export interface EmptyPanePickerProps {
  paneIdx: number;
  onSelect: (tool: string) => void;
  sentinelEnabled: boolean;
  onToggleSentinel: () => void;
  toolsInstalled: InstalledTools;
}

export function EmptyPanePicker({
  paneIdx,
  onSelect,
  sentinelEnabled,
  onToggleSentinel,
  toolsInstalled,
}: EmptyPanePickerProps): ReactElement {
  const t = useTranslate();
  return (
    <div className="empty-pane-picker" data-pane={paneIdx}>
      <ToolOptions tools={MULTI_AGENT_TOOLS} installed={toolsInstalled} onSelect={onSelect} />
      <div className="sentinel-row">
        <div
          className="sentinel-toggle"
          role="button"
          tabIndex={0}
          aria-pressed={sentinelEnabled}
          aria-label="Toggle sentinel protocol"
          onClick={(e) => {
            e.stopPropagation();
            onToggleSentinel();
          }}
          onKeyDown={pressOnEnterOrSpace(onToggleSentinel)}
        >
          <span className="sentinel-label">{t("sentinel.protocol")}</span>
          <span className={sentinelEnabled ? "sentinel-switch is-on" : "sentinel-switch"} aria-hidden="true">
            <span className="sentinel-knob" />
          </span>
        </div>
      </div>
    </div>
  );
}

/** The distinct tools of the shown panes, sorted by code unit. */
function paneTools(panes: readonly PaneSlot[]): string[] {
  const tools = new Set<string>();
  for (const pane of panes) if (pane.tool) tools.add(String(pane.tool));
  return Array.from(tools).sort((a, b) => (a < b ? -1 : a > b ? 1 : 0));
}

/**
 * Announces the grid to the backend: its folder and the tools its panes chose, whenever that pair changes, and its
 * end when the grid goes. The backend keeps nothing of it (each pane's MCP wiring is made when its agent starts):
 * it only checks that the folder exists and may send warnings back, which are logged. A pair that failed is not
 * announced again until it changes.
 */
function useGridAnnouncement(folder: string | null, panes: readonly PaneSlot[]): void {
  const tools = paneTools(panes);
  const key = `${folder ?? ""}|${tools.join(",")}`;
  const lastAnnounced = useRef("");
  const latest = useLatest({ folder, tools });

  useEffect(() => {
    const { folder: workspace, tools: used } = latest.current;
    if (!workspace || used.length === 0 || key === lastAnnounced.current) return;
    lastAnnounced.current = key;
    backendApi.enableMultiAgentMode(workspace, [...used]).then(
      (report) => {
        const warnings = report?.warnings;
        if (Array.isArray(warnings) && warnings.length > 0) console.warn("[multi-agent] enable warnings:", warnings);
      },
      (error: unknown) => console.warn("[multi-agent] enable_multi_agent_mode failed (UI still usable):", error),
    );
  }, [key, latest]);

  useEffect(
    () => () => {
      const workspace = latest.current.folder;
      const announced = lastAnnounced.current !== "";
      // A grid mounted again (the same tab shown by a new host) is announced afresh.
      lastAnnounced.current = "";
      if (!workspace || !announced) return;
      backendApi
        .disableMultiAgentMode(workspace)
        .catch((error: unknown) => console.warn("[multi-agent] disable on unmount failed:", error));
    },
    [latest],
  );
}

/**
 * The completion relay of the tab's agent panes: the output of each goes through the marker scan with that pane's own
 * state, which a closed pane gives up.
 */
function useCompletionRelay(): {
  outputOf: (sessionId: string) => (data: string) => void;
  forget: (sessionId: string) => void;
} {
  const { state, dispatch } = useAppState();
  const latest = useLatest({ state, dispatch });
  const scans = useRef(new Map<string, MarkerScanState>()).current;
  const outputOf = (sessionId: string) => (data: string) => {
    let scan = scans.get(sessionId);
    if (scan === undefined) scans.set(sessionId, (scan = newMarkerScanState()));
    scanCompletionMarkers(scan, data, {
      sessionId,
      state: latest.current.state,
      dispatch: latest.current.dispatch,
      getHandle: getTerminalHandle,
    });
  };
  return { outputOf, forget: (sessionId) => scans.delete(sessionId) };
}

export function MultiAgentGrid({ tab, hasBg, bgUrl, bgType, paneCount = 4 }: GridProps): ReactElement {
  const { state, dispatch } = useAppState();
  const installed = useInstalledTools();
  const { working, enter, leave } = useWorkingPane(tab.id);
  const panes = shownPanes(tab, paneCount);
  const now = useDotExpiry(panes);

  useGridAnnouncement(tab.folderPath, panes);
  const relay = useCompletionRelay();

  const closePane = (n: number): void => {
    const sessionId = paneSessionId(tab.id, "agents", n);
    backendApi.vadoTerminalKill(sessionId).catch(() => {
      // The view's own kill on unmount follows anyway.
    });
    relay.forget(sessionId);
    leave(n);
    dispatch({ type: "SET_PANE_TOOL", tabId: tab.id, paneIdx: n, tool: null });
  };

  const className = gridClassName(multiAgentLayoutClasses(paneCount, state.multiAgentLayout), hasBg, bgUrl);

  return (
    <div className={className} data-tab-id={tab.id}>
      <GridWallpaper hasBg={hasBg} bgUrl={bgUrl} bgType={bgType} />
      {panes.map((pane) => {
        const n = pane.paneIdx;
        const sessionId = paneSessionId(tab.id, "agents", n);
        const sentinel = pane.sentinelEnabled === true;
        return (
          <PaneCell
            key={n}
            paneIdx={n}
            dimmed={working !== null && working !== n}
            onEnter={() => enter(n)}
          >
            <PaneBadge
              paneIdx={n}
              occupied={pane.tool !== null}
              dot={showsCompletionDot(pane, now)}
              onClose={() => closePane(n)}
            />
            {pane.tool === null ? (
              <EmptyPanePicker
                paneIdx={n}
                onSelect={(tool) => dispatch({ type: "SET_PANE_TOOL", tabId: tab.id, paneIdx: n, tool })}
                sentinelEnabled={sentinel}
                onToggleSentinel={() => dispatch({ type: "SET_PANE_SENTINEL", tabId: tab.id, paneIdx: n, enabled: !sentinel })}
                toolsInstalled={installed}
              />
            ) : (
              <PaneTerminal
                key={sessionId}
                sessionId={sessionId}
                pane={{ ...pane, tool: pane.tool }}
                folderPath={tab.folderPath}
                isActive={working === n}
                hasBg={hasBg}
                onOutput={relay.outputOf(sessionId)}
              />
            )}
          </PaneCell>
        );
      })}
    </div>
  );
}

export default MultiAgentGrid;
