// Test doubles for the centre panel's neighbours (store, backend client, translations, terminal view and registry,
// wallpaper, unfinished views). Test files install them with
//   vi.mock("../shared/store", () => import("../testing/centerTestKit").then((m) => m.storeModule));
// and steer them through `kit`; `reducingStoreModule` in place of `storeModule` applies every action with the real
// reducer. Tests only: nothing in the bundle imports this file.
import { useEffect, useSyncExternalStore, type ReactNode } from "react";
import { vi } from "vitest";
import { DEFAULT_PINNED } from "../shared/settings";
import type { Action, TerminalTab, UiState } from "../shared/store";

const EN: Readonly<Record<string, string>> = {
  "tool.terminal": "Terminal",
  "tool.remote": "Remote Terminal",
  "tool.pennox": "Personality Test",
  "tool.multi_agent": "Multi-Agent",
  "tool.two_agent": "Two-Agent",
  "tool.three_agent": "Three-Agent",
  "tool.two_split": "Independent Dual",
  "tool.three_split": "Independent Triple",
  "tool.four_split": "Independent Quad",
  "tool.hyper_agent": "Hyper-Agent",
  "library.agent_tools": "Agent Tools",
  "tab.new": "Select Tool",
  "session.max": "Maximum 5 sessions can be open at once.",
};

export function tab(id: string, tool: string | null, extra: Partial<TerminalTab> = {}): TerminalTab {
  return { id, tool, folderPath: null, ...extra };
}

export function uiState(terminals: TerminalTab[], activeTerminalId: string, extra: Partial<UiState> = {}): UiState {
  return {
    currentTheme: "dark",
    currentShape: "panel",
    iconTheme: "devicon",
    currentLang: "en",
    bgPath: "",
    bgType: "none",
    wallpaperDim: 30,
    termColorScheme: "",
    terminals,
    activeTerminalId,
    gambitOpen: false,
    leftPanelHidden: false,
    rightPanelHidden: false,
    multiAgentLayout: "grid",
    hyperAgentSetupDone: false,
    pinnedItems: [...DEFAULT_PINNED],
    lastCwdByTool: {},
    composerDock: { docked: false, height: 200 },
    remoteLast: {},
    remoteHistory: [],
    ...extra,
  };
}

export const kit = {
  state: uiState([tab("t1", null)], "t1"),
  shell: false,
  dispatch: vi.fn(),
  checkToolsInstalled: vi.fn(),
  openUrl: vi.fn(),
  openDialog: vi.fn(),
  focusTerminal: vi.fn(),
  buildGameList: vi.fn(),
  getCatalogGames: vi.fn(),
  startPersonalityTest: vi.fn(),
  /** Session ids of terminal views, in mount and unmount order. */
  mounted: [] as string[],
  unmounted: [] as string[],
  /** What each mounted view hands its session's output to, by session id. */
  outputs: new Map<string, ((data: string) => void) | undefined>(),
  uuids: 0,
};

export function resetKit(): void {
  kit.state = uiState([tab("t1", null)], "t1");
  kit.shell = false;
  for (const fn of [
    kit.dispatch,
    kit.checkToolsInstalled,
    kit.openUrl,
    kit.openDialog,
    kit.focusTerminal,
    kit.buildGameList,
    kit.getCatalogGames,
    kit.startPersonalityTest,
  ]) {
    fn.mockReset();
  }
  // A mounted view takes the keyboard.
  kit.focusTerminal.mockReturnValue(true);
  kit.checkToolsInstalled.mockResolvedValue({});
  kit.openUrl.mockResolvedValue(null);
  kit.openDialog.mockResolvedValue(null);
  kit.buildGameList.mockResolvedValue([]);
  kit.getCatalogGames.mockResolvedValue([]);
  kit.mounted = [];
  kit.unmounted = [];
  kit.uuids = 0;
}

// Every action is recorded in `kit.dispatch`; with a reducer it also becomes the next `kit.state`, and the
// components that read the store render again. A test's own change of `kit.state` shows at its next rerender.
let reducer: ((state: UiState, action: Action) => UiState) | null = null;
const listeners = new Set<() => void>();

function storeDispatch(action: Action): void {
  kit.dispatch(action);
  if (reducer === null) return;
  kit.state = reducer(kit.state, action);
  for (const listener of listeners) listener();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

export const storeModule = {
  useAppState: () => ({ state: useSyncExternalStore(subscribe, () => kit.state), dispatch: storeDispatch }),
  useAppDispatch: () => storeDispatch,
  randomUuid: () => `uuid-${++kit.uuids}`,
};

/**
 * `storeModule` over the store's own reducer, so what a component dispatches changes the state it shows, and with
 * the store's own `loadInitialState` for what a start reads from storage.
 */
export async function reducingStoreModule(importOriginal: () => Promise<object>) {
  const real = (await importOriginal()) as typeof import("../shared/store");
  reducer = real.appReducer;
  return { ...storeModule, loadInitialState: real.loadInitialState };
}

export const backendModule = {
  backendApi: {
    checkToolsInstalled: (...args: unknown[]) => kit.checkToolsInstalled(...args),
    openUrl: (...args: unknown[]) => kit.openUrl(...args),
  },
  isShellPresent: () => kit.shell,
};

export const pageApiModule = {
  openDialog: (...args: unknown[]) => kit.openDialog(...args),
};

export const translateModule = {
  useTranslate: () => (key: string) => EN[key] ?? key,
};

function FakeTerminal(props: {
  sessionId: string;
  tool: string;
  toolName?: string;
  isActive: boolean;
  folderPath?: string | null;
  onOutput?: (data: string) => void;
}) {
  kit.outputs.set(props.sessionId, props.onOutput);
  useEffect(() => {
    kit.mounted.push(props.sessionId);
    return () => {
      kit.unmounted.push(props.sessionId);
    };
  }, [props.sessionId]);
  return (
    <div
      className="fake-terminal"
      data-session={props.sessionId}
      data-tool={props.tool}
      data-tool-name={props.toolName ?? ""}
      data-active={String(props.isActive)}
      data-folder={props.folderPath ?? ""}
    />
  );
}

export const vadoModule = { VadoTerminal: FakeTerminal };

export const registryModule = {
  focusTerminal: (...args: unknown[]) => kit.focusTerminal(...args),
};

export const errorBoundaryModule = {
  ErrorBoundary: ({ children }: { children?: ReactNode }) => <>{children}</>,
};

export const wallpaperModule = {
  WallpaperLayer: ({ url, kind, onError }: { url: string; kind: string; onError?: () => void }) =>
    kind === "video" ? (
      <video className="fake-wallpaper" src={url} onError={onError} />
    ) : (
      <img className="fake-wallpaper" src={url} alt="" onError={onError} />
    ),
  wallpaperDisplayUrl: (hasBg: boolean, path: string) => (hasBg ? `shown:${path}` : ""),
};

/** The grids and the Hyper-Agent panel, reduced to what the centre panel hands them. */
function HostedView({ name, paneCount, tab }: { name: string; paneCount?: number; tab?: TerminalTab }) {
  return <div className="fake-hosted" data-view={name} data-pane-count={paneCount ?? ""} data-tab={tab?.id ?? ""} />;
}

export const multiAgentGridModule = {
  MultiAgentGrid: (p: { tab: TerminalTab; paneCount?: number }) => <HostedView name="MultiAgentGrid" {...p} />,
};
export const fourSplitGridModule = {
  FourSplitGrid: (p: { tab: TerminalTab; paneCount?: number }) => <HostedView name="FourSplitGrid" {...p} />,
};
export const hyperAgentModule = {
  HyperAgentPanel: () => <HostedView name="HyperAgentPanel" />,
};
/** The game player, for tests that let a game tab open: the real one loads its bundle. */
export const dosPlayerStandIn = {
  DosPlayer: (p: { sessionId: string }) => <div className="fake-hosted" data-view="DosPlayer" data-tab={p.sessionId} />,
};

export async function placeholdersModule(importOriginal: () => Promise<object>): Promise<object> {
  return {
    ...(await importOriginal()),
    getCatalogGames: (...args: unknown[]) => kit.getCatalogGames(...args),
    buildGameList: (...args: unknown[]) => kit.buildGameList(...args),
    startPersonalityTest: (...args: unknown[]) => kit.startPersonalityTest(...args),
  };
}
