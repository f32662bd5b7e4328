// The one application state of the interface: the open tabs, the appearance settings, the side panels, the grid
// layout and the launchpad's pins and remembered folders. Tabs live only as long as the page; the rest survives a
// restart in local storage through settings.ts: the reducer saves what an action changes.
import { createContext, useContext, useMemo, useReducer, type Dispatch, type ReactNode } from "react";
import { ICON_THEME_IDS, SHAPE_IDS, THEME_IDS } from "../theme/themes";
import {
  loadSetting,
  loadWallpaper,
  MAX_WALLPAPER_DIM,
  readLastCwdByTool,
  readPinnedItems,
  sameLastCwdByTool,
  saveLastCwdByTool,
  savePinnedItems,
  saveSetting,
  togglePin,
  type LastCwdByTool,
} from "./settings";
import {
  addRemoteHistory,
  loadRemoteConfig,
  loadRemoteHistory,
  rememberedConfig,
  removeRemoteHistory,
  saveRemoteConfig,
  saveRemoteHistory,
  type RememberedConfig,
  type RemoteConfig,
  type RemoteHistoryEntry,
  type RemoteTarget,
} from "./remoteSettings";
import { toolInfo } from "./tools";

export type AgentStatus = "working" | "wait_input" | "idle";
export type MultiAgentLayout = "grid" | "columns";
export type BgType = "image" | "video" | "none";

export interface PaneSlot {
  /** 1 to 4; the pane's session id is built from the tab id and this number (paneSession.ts). */
  paneIdx: number;
  tool: string | null;
  toolData?: string;
  /** The pane's own folder; absent means the tab's folder. */
  folderPath?: string | null;
  sentinelEnabled?: boolean;
  /** Milliseconds since the Unix epoch of the pane's last completion marker. */
  completionTs?: number;
}

export interface TerminalTab {
  /** Also the backend session id of the tab's terminal. */
  id: string;
  /** null: the empty tab that shows the launchpad. */
  tool: string | null;
  toolData?: string;
  folderPath: string | null;
  isHidden?: boolean;
  agentStatus?: AgentStatus;
  gambitDraft?: string;
  multiAgent?: { panes: PaneSlot[] };
  /** A saved session the tab's terminal resumes instead of starting its tool afresh. */
  resume?: ResumeRequest;
}

export interface ResumeRequest {
  savedSessionId: string;
  sessionToken: string;
}

export interface UiState {
  currentTheme: string;
  currentShape: string;
  iconTheme: string;
  currentLang: string;
  bgPath: string;
  bgType: string;
  wallpaperDim: number;
  termColorScheme: string;
  terminals: TerminalTab[];
  activeTerminalId: string;
  gambitOpen: boolean;
  leftPanelHidden: boolean;
  rightPanelHidden: boolean;
  multiAgentLayout: MultiAgentLayout;
  /** The Hyper Agent panel's rule was copied once: the panel shows its short form. */
  hyperAgentSetupDone: boolean;
  /** The launchpad's cards, as "agent:<tool>" and "game:<bundle>", in pin order. */
  pinnedItems: readonly string[];
  /** The folder each tool was last started in from the launchpad. */
  lastCwdByTool: LastCwdByTool;
  /** Whether the composer opens docked, and the docked strip's height. */
  composerDock: ComposerDock;
  /** The remote form's last connection, as its fields take it. */
  remoteLast: RememberedConfig;
  /** The remote form's targets, the latest first. */
  remoteHistory: readonly RemoteHistoryEntry[];
}

export interface ComposerDock {
  docked: boolean;
  height: number;
}

export type Action =
  /**
   * On the tab `id`, never "the active tab": a report or a dialog answer can arrive after a tab switch the reducer has
   * already seen, and must land on the tab it was started for.
   */
  | { type: "SET_FOLDER"; path: string; id: string }
  /** The folder a grid pane's session reports; an empty pane (its session ended) takes none. */
  | { type: "SET_PANE_FOLDER"; tabId: string; paneIdx: number; path: string }
  | { type: "SET_THEME"; theme: string }
  | { type: "SET_SHAPE"; shape: string }
  | { type: "SET_ICON_THEME"; theme: string }
  | { type: "SET_LANG"; lang: string }
  | { type: "ADD_TERMINAL"; session: TerminalTab }
  | { type: "REMOVE_TERMINAL"; id: string }
  | { type: "SET_ACTIVE_TERMINAL"; id: string }
  | { type: "SET_TERMINAL_TOOL"; id: string; tool: string | null; toolData?: string }
  | { type: "SET_TERMINAL_HIDDEN"; id: string; isHidden: boolean }
  | { type: "RESTART_TERMINAL"; id: string; newId: string }
  | { type: "OPEN_HISTORY_TAB"; sessionData: string; folderPath?: string | null }
  | { type: "OPEN_HYPER_AGENT_TAB" }
  | { type: "SET_AGENT_STATUS"; id?: string; status: AgentStatus }
  | { type: "SET_BG"; path: string; bgType: string }
  | { type: "CLEAR_BG" }
  | { type: "SET_WALLPAPER_DIM"; dim: number }
  | { type: "SET_TERM_SCHEME"; scheme: string }
  | { type: "TOGGLE_GAMBIT" }
  | { type: "SET_GAMBIT_DRAFT"; id: string; draft: string }
  | {
      type: "SET_PANE_TOOL";
      tabId: string;
      paneIdx: number;
      tool: string | null;
      toolData?: string;
      folderPath?: string | null;
    }
  | { type: "SET_PANE_SENTINEL"; tabId: string; paneIdx: number; enabled: boolean }
  | { type: "SET_PANE_COMPLETION"; tabId: string; paneIdx: number; ts: number }
  | { type: "TOGGLE_LEFT_PANEL" }
  | { type: "TOGGLE_RIGHT_PANEL" }
  | { type: "SET_MULTI_AGENT_LAYOUT"; layout: MultiAgentLayout }
  | { type: "SET_HYPER_AGENT_SETUP_DONE"; done: boolean }
  | { type: "TOGGLE_PIN"; pin: string }
  | { type: "SET_TOOL_FOLDER"; tool: string; path: string }
  /** The remembered folders as storage holds them now (another window may have started a tool since). */
  | { type: "SET_TOOL_FOLDERS"; folders: LastCwdByTool }
  | { type: "SET_COMPOSER_DOCK"; dock: ComposerDock }
  | { type: "SET_REMOTE_LAST"; config: RemoteConfig }
  /** Puts the target first; `newId` names it when it has no id yet (the reducer makes none: it may run twice). */
  | { type: "ADD_REMOTE_HISTORY"; target: RemoteTarget; newId: string }
  | { type: "REMOVE_REMOTE_HISTORY"; id: string };

export { DEFAULT_WALLPAPER, DEFAULT_WALLPAPER_DIM, MAX_WALLPAPER_DIM } from "./settings";

// ---- identifiers ------------------------------------------------------------------------------------------------

/**
 * A random (version 4) UUID. `crypto.randomUUID` exists only in secure contexts, which the app's own URI scheme may
 * not count as, so the fallback builds one from `getRandomValues`, which every context has.
 */
export function randomUuid(): string {
  const c = globalThis.crypto;
  if (typeof c.randomUUID === "function") {
    try {
      return c.randomUUID();
    } catch {
      // Fall through to the manual construction.
    }
  }
  const bytes = c.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6]! & 0x0f) | 0x40;
  bytes[8] = (bytes[8]! & 0x3f) | 0x80;
  const hex = Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function listed(allowed: readonly string[], value: string | null): value is string {
  return value !== null && allowed.includes(value);
}

function isMultiAgentLayout(value: unknown): value is MultiAgentLayout {
  return value === "grid" || value === "columns";
}

// ---- initial state ---------------------------------------------------------------------------------------------

export function loadInitialState(): UiState {
  const folderPath = loadSetting("folder");
  const first: TerminalTab = { id: randomUuid(), tool: null, folderPath };
  const { bgPath, bgType } = loadWallpaper();
  // Written back at once, as the wallpaper's first run is: the next start reads the same cards.
  const pinned = readPinnedItems();
  if (pinned.writeBack) savePinnedItems(pinned.pins);

  return {
    currentTheme: loadSetting("theme"),
    currentShape: loadSetting("shape"),
    iconTheme: loadSetting("iconTheme"),
    currentLang: loadSetting("lang"),
    bgPath,
    bgType,
    wallpaperDim: loadSetting("wallpaperDim"),
    termColorScheme: loadSetting("termScheme"),
    terminals: [first],
    activeTerminalId: first.id,
    gambitOpen: false,
    leftPanelHidden: loadSetting("leftHidden"),
    rightPanelHidden: loadSetting("rightHidden"),
    multiAgentLayout: loadSetting("maLayout"),
    hyperAgentSetupDone: loadSetting("hyperAgentSetupDone"),
    pinnedItems: pinned.pins,
    lastCwdByTool: readLastCwdByTool({}),
    composerDock: { docked: loadSetting("composerDocked"), height: loadSetting("composerDockHeight") },
    remoteLast: loadRemoteConfig(),
    remoteHistory: loadRemoteHistory(),
  };
}

// ---- reducer ---------------------------------------------------------------------------------------------------

/** Applies `change` to the tab with `id`; the same state when no tab has that id, so nothing re-renders. */
function updateTab(state: UiState, id: string | undefined, change: (tab: TerminalTab) => TerminalTab): UiState {
  if (id === undefined) return state;
  const index = state.terminals.findIndex((t) => t.id === id);
  if (index < 0) return state;
  const terminals = state.terminals.slice();
  terminals[index] = change(state.terminals[index]!);
  return { ...state, terminals };
}

/** The tab without `key`: an absent payload field clears the tab's value instead of leaving `undefined` in it. */
function withOptional<T extends object, K extends keyof T>(record: T, key: K, value: T[K] | undefined): T {
  const copy = { ...record };
  if (value === undefined) delete copy[key];
  else copy[key] = value;
  return copy;
}

function defaultPanes(): PaneSlot[] {
  return [1, 2, 3, 4].map((paneIdx) => ({ paneIdx, tool: null }));
}

/**
 * Changes one pane of a grid tab. A tab without pane assignments starts from four empty panes whatever its grid's
 * size (the grids show only their first two, three or four). Unknown tab or pane number: unchanged state.
 */
function updatePane(
  state: UiState,
  tabId: string,
  paneIdx: number,
  createPanes: boolean,
  change: (pane: PaneSlot) => PaneSlot,
): UiState {
  const tab = state.terminals.find((t) => t.id === tabId);
  if (tab === undefined) return state;
  const panes = tab.multiAgent?.panes ?? (createPanes ? defaultPanes() : undefined);
  if (panes === undefined) return state;
  const index = panes.findIndex((p) => p.paneIdx === paneIdx);
  if (index < 0) return state;
  const next = panes.slice();
  next[index] = change(panes[index]!);
  return updateTab(state, tabId, (t) => ({ ...t, multiAgent: { panes: next } }));
}

function removeTerminal(state: UiState, id: string): UiState {
  const before = state.terminals;
  if (before.length > 0 && !before.some((t) => t.id === id)) return state;
  const remaining = before.filter((t) => t.id !== id);
  if (remaining.length === 0) {
    // The strip is never empty: closing the last tab leaves an empty one in the same folder.
    const fresh: TerminalTab = { id: randomUuid(), tool: null, folderPath: before[0]?.folderPath ?? null };
    return { ...state, terminals: [fresh], activeTerminalId: fresh.id };
  }
  const activeTerminalId = state.activeTerminalId === id ? remaining[remaining.length - 1]!.id : state.activeTerminalId;
  return { ...state, terminals: remaining, activeTerminalId };
}

function clampDim(dim: number, current: number): number {
  if (!Number.isFinite(dim)) return current;
  return Math.min(MAX_WALLPAPER_DIM, Math.max(0, Math.round(dim)));
}

/** Pure but for its local-storage writes, which are idempotent (StrictMode may run it twice). */
export function appReducer(state: UiState, action: Action): UiState {
  switch (action.type) {
    case "SET_FOLDER": {
      // Every mouse-down and focus in a split pane sends its folder: one the tab already has must cost no render
      // and no storage write.
      const tab = state.terminals.find((t) => t.id === action.id);
      if (tab === undefined || tab.folderPath === action.path) return state;
      // The stored folder is the one the next start opens in: the folder shown last, not a hidden tab's.
      if (tab.id === state.activeTerminalId) saveSetting("folder", action.path);
      return updateTab(state, tab.id, (t) => ({ ...t, folderPath: action.path }));
    }
    case "SET_PANE_FOLDER": {
      const pane = state.terminals.find((t) => t.id === action.tabId)?.multiAgent?.panes.find((p) => p.paneIdx === action.paneIdx);
      if (pane === undefined || pane.tool === null || pane.folderPath === action.path) return state;
      return updatePane(state, action.tabId, action.paneIdx, false, (p) => ({ ...p, folderPath: action.path }));
    }
    case "SET_THEME":
      if (!listed(THEME_IDS, action.theme)) return state;
      saveSetting("theme", action.theme);
      return { ...state, currentTheme: action.theme };
    case "SET_SHAPE":
      if (!listed(SHAPE_IDS, action.shape)) return state;
      saveSetting("shape", action.shape);
      return { ...state, currentShape: action.shape };
    case "SET_ICON_THEME":
      if (!listed(ICON_THEME_IDS, action.theme)) return state;
      saveSetting("iconTheme", action.theme);
      return { ...state, iconTheme: action.theme };
    case "SET_LANG":
      saveSetting("lang", action.lang);
      return { ...state, currentLang: action.lang };
    case "ADD_TERMINAL":
      // A second tab with the same id would share one backend session; show the existing one instead.
      if (state.terminals.some((t) => t.id === action.session.id)) {
        return { ...state, activeTerminalId: action.session.id };
      }
      return { ...state, terminals: [...state.terminals, action.session], activeTerminalId: action.session.id };
    case "REMOVE_TERMINAL":
      return removeTerminal(state, action.id);
    case "SET_ACTIVE_TERMINAL":
      return { ...state, activeTerminalId: action.id };
    case "SET_TERMINAL_TOOL":
      return updateTab(state, action.id, (t) => withOptional({ ...t, tool: action.tool }, "toolData", action.toolData));
    case "SET_TERMINAL_HIDDEN":
      return updateTab(state, action.id, (t) => ({ ...t, isHidden: action.isHidden }));
    case "RESTART_TERMINAL": {
      const next = updateTab(state, action.id, (t) => ({ ...t, id: action.newId }));
      if (next === state) return state;
      return state.activeTerminalId === action.id ? { ...next, activeTerminalId: action.newId } : next;
    }
    case "OPEN_HISTORY_TAB": {
      const folderPath = action.folderPath ?? null;
      const existing = state.terminals.find((t) => toolInfo(t.tool).view === "chat");
      if (existing !== undefined) {
        const next = updateTab(state, existing.id, (t) => ({ ...t, toolData: action.sessionData, folderPath }));
        return { ...next, activeTerminalId: existing.id };
      }
      const tab: TerminalTab = { id: randomUuid(), tool: "history", toolData: action.sessionData, folderPath };
      return { ...state, terminals: [...state.terminals, tab], activeTerminalId: tab.id };
    }
    case "OPEN_HYPER_AGENT_TAB": {
      const existing = state.terminals.find((t) => toolInfo(t.tool).view === "hub");
      if (existing !== undefined) return { ...state, activeTerminalId: existing.id };
      const tab: TerminalTab = { id: randomUuid(), tool: "hyper-agent", folderPath: null };
      return { ...state, terminals: [...state.terminals, tab], activeTerminalId: tab.id };
    }
    case "SET_AGENT_STATUS": {
      // The tracker repeats statuses often ("working" on every tool call); an unchanged one re-renders nothing.
      const tab = state.terminals.find((t) => t.id === action.id);
      if (tab === undefined || tab.agentStatus === action.status) return state;
      return updateTab(state, action.id, (t) => ({ ...t, agentStatus: action.status }));
    }
    case "SET_BG":
      saveSetting("bgPath", action.path);
      saveSetting("bgType", action.bgType);
      return { ...state, bgPath: action.path, bgType: action.bgType };
    case "CLEAR_BG":
      // The first-run mark stays, so the default wallpaper does not come back at the next start.
      saveSetting("bgPath", "");
      saveSetting("bgType", "none");
      return { ...state, bgPath: "", bgType: "none" };
    case "SET_WALLPAPER_DIM": {
      const wallpaperDim = clampDim(action.dim, state.wallpaperDim);
      saveSetting("wallpaperDim", wallpaperDim);
      return { ...state, wallpaperDim };
    }
    case "SET_TERM_SCHEME":
      saveSetting("termScheme", action.scheme);
      return { ...state, termColorScheme: action.scheme };
    case "TOGGLE_GAMBIT":
      return { ...state, gambitOpen: !state.gambitOpen };
    case "SET_GAMBIT_DRAFT":
      return updateTab(state, action.id, (t) => ({ ...t, gambitDraft: action.draft }));
    case "SET_PANE_TOOL":
      return updatePane(state, action.tabId, action.paneIdx, true, (pane) => {
        let folderPath: string | null | undefined;
        if (action.folderPath !== undefined) folderPath = action.folderPath;
        else if (action.tool === null) folderPath = null; // An emptied pane forgets its folder.
        else folderPath = pane.folderPath;
        const next = withOptional({ ...pane, tool: action.tool }, "toolData", action.toolData);
        return withOptional(next, "folderPath", folderPath);
      });
    case "SET_PANE_SENTINEL":
      return updatePane(state, action.tabId, action.paneIdx, true, (p) => ({ ...p, sentinelEnabled: action.enabled }));
    case "SET_PANE_COMPLETION":
      return updatePane(state, action.tabId, action.paneIdx, false, (p) => ({ ...p, completionTs: action.ts }));
    case "TOGGLE_LEFT_PANEL": {
      const hidden = !state.leftPanelHidden;
      saveSetting("leftHidden", hidden);
      return { ...state, leftPanelHidden: hidden };
    }
    case "TOGGLE_RIGHT_PANEL": {
      const hidden = !state.rightPanelHidden;
      saveSetting("rightHidden", hidden);
      return { ...state, rightPanelHidden: hidden };
    }
    case "SET_MULTI_AGENT_LAYOUT":
      if (!isMultiAgentLayout(action.layout)) return state;
      saveSetting("maLayout", action.layout);
      return { ...state, multiAgentLayout: action.layout };
    case "SET_HYPER_AGENT_SETUP_DONE":
      saveSetting("hyperAgentSetupDone", action.done);
      return { ...state, hyperAgentSetupDone: action.done };
    case "TOGGLE_PIN": {
      const pinnedItems = togglePin(state.pinnedItems, action.pin);
      if (pinnedItems === state.pinnedItems) return state;
      savePinnedItems(pinnedItems);
      return { ...state, pinnedItems };
    }
    case "SET_TOOL_FOLDER": {
      // An empty path is no folder; the stored map never holds one.
      if (action.tool === "" || action.path === "" || state.lastCwdByTool[action.tool] === action.path) return state;
      const lastCwdByTool = { ...state.lastCwdByTool, [action.tool]: action.path };
      saveLastCwdByTool(lastCwdByTool);
      return { ...state, lastCwdByTool };
    }
    case "SET_TOOL_FOLDERS":
      if (sameLastCwdByTool(state.lastCwdByTool, action.folders)) return state;
      saveLastCwdByTool(action.folders);
      return { ...state, lastCwdByTool: action.folders };
    case "SET_COMPOSER_DOCK": {
      // Written also when unchanged: the composer's first opening writes the form it opened in.
      const { docked, height } = action.dock;
      saveSetting("composerDocked", docked);
      saveSetting("composerDockHeight", height);
      if (state.composerDock.docked === docked && state.composerDock.height === height) return state;
      return { ...state, composerDock: { docked, height } };
    }
    case "SET_REMOTE_LAST":
      saveRemoteConfig(action.config);
      return { ...state, remoteLast: rememberedConfig(action.config) };
    case "ADD_REMOTE_HISTORY": {
      const remoteHistory = addRemoteHistory(state.remoteHistory, action.target, () => action.newId);
      saveRemoteHistory(remoteHistory);
      return { ...state, remoteHistory };
    }
    case "REMOVE_REMOTE_HISTORY": {
      const remoteHistory = removeRemoteHistory(state.remoteHistory, action.id);
      if (remoteHistory.length === state.remoteHistory.length) return state;
      saveRemoteHistory(remoteHistory);
      return { ...state, remoteHistory };
    }
    default:
      // Actions from a newer or older caller must not break the page.
      return state;
  }
}

// ---- provider and hooks ----------------------------------------------------------------------------------------

export interface AppStore {
  state: UiState;
  dispatch: Dispatch<Action>;
}

const StateContext = createContext<AppStore | null>(null);
// Separate, so components that only dispatch do not re-render on every state change.
const DispatchContext = createContext<Dispatch<Action> | null>(null);

/**
 * The state a start begins with. The entry page paints the theme, the shape and the dimming before the interface
 * runs, from storage: what this start uses is written back, so a first run or a value of another version (which
 * the load replaced by the default) is painted right the next time.
 */
function startState(): UiState {
  const state = loadInitialState();
  saveSetting("theme", state.currentTheme);
  saveSetting("shape", state.currentShape);
  saveSetting("wallpaperDim", state.wallpaperDim);
  return state;
}

export function AppProvider({ children }: { children?: ReactNode }) {
  const [state, dispatch] = useReducer(appReducer, undefined, startState);
  const store = useMemo(() => ({ state, dispatch }), [state]);
  return (
    <DispatchContext.Provider value={dispatch}>
      <StateContext.Provider value={store}>{children}</StateContext.Provider>
    </DispatchContext.Provider>
  );
}

export function useAppState(): AppStore {
  const store = useContext(StateContext);
  if (store === null) throw new Error("useAppState must be inside AppProvider");
  return store;
}

export function useAppDispatch(): Dispatch<Action> {
  const dispatch = useContext(DispatchContext);
  if (dispatch === null) throw new Error("useAppDispatch must be inside AppProvider");
  return dispatch;
}
