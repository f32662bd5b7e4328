// What the multi-agent grid and the independent split grid share: the panes a tab shows, the grid's wallpaper,
// the pane number badge with its close button and completion dot, the installed-tools check and the working pane.
import { useCallback, useEffect, useRef, useState, type ReactElement, type ReactNode } from "react";
import { backendApi } from "../api/backendApi";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { useAppState, type PaneSlot, type TerminalTab } from "../shared/store";
import { toolInfo, type ToolKey } from "../shared/tools";
import { VadoTerminal } from "../terminal";
import { enterPane } from "../shared/focusRule";
import { WallpaperLayer } from "../shared/WallpaperLayer";
import "./grid.css";

export interface GridProps {
  tab: TerminalTab;
  hasBg: boolean;
  bgUrl: string;
  bgType: string;
  /** 2, 3 or 4. */
  paneCount?: number;
}

export interface PaneTool {
  key: string;
  label: string;
}

/** A pane picker's choices: every agent there has a product name. */
export function paneToolsOf(keys: readonly ToolKey[]): PaneTool[] {
  return keys.map((key) => ({ key, label: toolInfo(key).name ?? key }));
}

/** How long a pane's completion dot stays after its last completion marker. */
export const COMPLETION_DOT_MS = 30 * 60 * 1000;

export type InstalledTools = Readonly<Record<string, boolean>>;

/** The first `paneCount` panes of the tab; empty ones for a tab that has no pane assignments yet. */
export function shownPanes(tab: TerminalTab, paneCount: number): PaneSlot[] {
  const panes = tab.multiAgent?.panes ?? Array.from({ length: paneCount }, (_, i) => ({ paneIdx: i + 1, tool: null }));
  return panes.slice(0, paneCount);
}

/** Only a key the check reported as missing is unavailable: a failed or pending check leaves every tool usable. */
export function isToolAvailable(installed: InstalledTools, key: string): boolean {
  return installed[key] !== false;
}

export function showsCompletionDot(pane: PaneSlot, now: number): boolean {
  return pane.sentinelEnabled === true && pane.completionTs !== undefined && now - pane.completionTs < COMPLETION_DOT_MS;
}

/** Asks the backend once, on mount, which tools are on the PATH. */
export function useInstalledTools(): InstalledTools {
  const [installed, setInstalled] = useState<InstalledTools>({});
  useEffect(() => {
    let current = true;
    backendApi.checkToolsInstalled().then(
      (result: unknown) => {
        if (current && result !== null && typeof result === "object") setInstalled(result as InstalledTools);
      },
      () => {
        // Every tool stays selectable.
      },
    );
    return () => {
      current = false;
    };
  }, []);
  return installed;
}

export interface WorkingPane {
  working: number | null;
  /** Makes n the working pane. */
  enter: (n: number) => void;
  /** Clears the working pane when it is n (its pane was closed). */
  leave: (n: number) => void;
}

/**
 * The pane the user works in, handed to the focus rule (the shown tab's keyboard goes to it; the composer sends to it).
 * Each grid owns its tab's entry; the entry goes with the grid.
 */
export function useWorkingPane(tabId: string): WorkingPane {
  const [working, setWorking] = useState<number | null>(null);
  // Read by the close button's click, which may come before the press that focused its pane has re-rendered.
  const current = useRef<number | null>(null);
  const enter = useCallback(
    (n: number) => {
      current.current = n;
      setWorking(n);
      enterPane(tabId, n);
    },
    [tabId],
  );
  const leave = useCallback(
    (n: number) => {
      if (current.current !== n) return;
      current.current = null;
      setWorking(null);
      enterPane(tabId, null);
    },
    [tabId],
  );
  useEffect(() => () => enterPane(tabId, null), [tabId]);
  return { working, enter, leave };
}

/**
 * Re-renders once the oldest completion dot shown should go, so a dot does not outlive its 30 minutes just because
 * nothing else changed in the grid.
 */
export function useDotExpiry(panes: readonly PaneSlot[]): number {
  const [, setTick] = useState(0);
  const now = Date.now();
  let expiresAt = Infinity;
  for (const pane of panes) {
    if (showsCompletionDot(pane, now)) expiresAt = Math.min(expiresAt, pane.completionTs! + COMPLETION_DOT_MS);
  }
  useEffect(() => {
    if (!Number.isFinite(expiresAt)) return undefined;
    const timer = setTimeout(() => setTick((n) => n + 1), Math.max(0, expiresAt - Date.now()));
    return () => clearTimeout(timer);
  }, [expiresAt]);
  return now;
}

export function gridClassName(base: readonly string[], hasBg: boolean, bgUrl: string): string {
  return ["multi-agent-grid-standalone", ...base, hasBg && bgUrl !== "" ? "multi-agent-has-bg" : ""]
    .filter(Boolean)
    .join(" ");
}

export function GridWallpaper({ hasBg, bgUrl, bgType }: { hasBg: boolean; bgUrl: string; bgType: string }) {
  if (!hasBg || bgUrl === "") return null;
  return (
    <div className="multi-agent-bg">
      <WallpaperLayer url={bgUrl} kind={bgType === "video" ? "video" : "image"} />
    </div>
  );
}

export function PaneBadge({
  paneIdx,
  occupied,
  dot,
  onClose,
}: {
  paneIdx: number;
  occupied: boolean;
  dot: boolean;
  onClose: () => void;
}): ReactElement {
  const dotElement = dot ? <span className="pane-completion-dot" data-testid="completion-dot" /> : null;
  if (!occupied) {
    return (
      <div className="pane-number-badge" aria-hidden="true">
        <span className="pane-number">{paneIdx}</span>
        {dotElement}
      </div>
    );
  }
  return (
    <button
      type="button"
      className="pane-number-badge pane-number-badge--closable"
      aria-label={`Close pane ${paneIdx}`}
      onClick={(e) => {
        e.stopPropagation();
        onClose();
      }}
    >
      <span className="pane-number">{paneIdx}</span>
      <span className="pane-close-mark" aria-hidden="true">
        ×
      </span>
      {dotElement}
    </button>
  );
}

/** One cell of a grid: catches presses and focus on the way down, before the terminal sees them. */
export function PaneCell({
  paneIdx,
  dimmed,
  onEnter,
  children,
}: {
  paneIdx: number;
  dimmed: boolean;
  onEnter: () => void;
  children: ReactNode;
}): ReactElement {
  return (
    <div
      className={`multi-agent-pane pane-slot-${paneIdx}${dimmed ? " is-dimmed" : ""}`}
      data-pane={paneIdx}
      onMouseDownCapture={onEnter}
      onFocusCapture={onEnter}
    >
      {children}
    </div>
  );
}

/** The picker's tool buttons; a click never reaches the pane. */
export function ToolOptions({
  tools,
  installed,
  onSelect,
}: {
  tools: readonly PaneTool[];
  installed: InstalledTools;
  onSelect: (key: string) => void;
}): ReactElement {
  return (
    <div className="empty-pane-options">
      {tools.map(({ key, label }) => {
        const available = isToolAvailable(installed, key);
        return (
          <button
            key={key}
            type="button"
            className="empty-pane-option"
            data-tool={key}
            disabled={!available}
            onClick={(e) => {
              e.stopPropagation();
              if (available) onSelect(key);
            }}
          >
            {label}
          </button>
        );
      })}
    </div>
  );
}

/**
 * The terminal of an occupied pane, keyed by its session id so that every occupation is a new session. Transparent
 * over the grid's one wallpaper: the pane draws none of its own.
 */
export function PaneTerminal({
  sessionId,
  pane,
  folderPath,
  isActive,
  hasBg,
  onOutput,
}: {
  sessionId: string;
  pane: PaneSlot & { tool: string };
  folderPath: string | null;
  isActive: boolean;
  hasBg: boolean;
  onOutput?: (data: string) => void;
}): ReactElement {
  const { state } = useAppState();
  return (
    <ErrorBoundary key={sessionId} fallbackLabel="Vado Terminal Error">
      <VadoTerminal
        key={sessionId}
        sessionId={sessionId}
        tool={pane.tool}
        theme={state.currentTheme}
        lang={state.currentLang}
        isActive={isActive}
        toolData={pane.toolData}
        folderPath={folderPath}
        hasBg={hasBg}
        bgUrl=""
        bgType="none"
        termColorScheme={state.termColorScheme}
        onOutput={onOutput}
      />
    </ErrorBoundary>
  );
}

