// The middle column: tab strip, toast, the content of every tab (kept mounted while hidden so terminals keep
// running), and for an empty active tab the launchpad. It also owns the launchpad's state, which outlives tab
// switches, and keeps the keyboard on the active tab's terminal.
import { useCallback, useEffect, useMemo, useRef, useState, type ReactElement } from "react";
import { openDialog } from "../api/pageApi";
import { backendApi, isShellPresent } from "../api/backendApi";
import { buildGameList, DosPlayer, getCatalogGames, type CatalogEntry, type GameListItem } from "../games";
import { PRODUCT_SITE_BASE_URL } from "../shared/productSite";
import { FourSplitGrid, MultiAgentGrid } from "../grid";
import { HyperAgentPanel } from "../hyperAgent";
import { useTranslate } from "../i18n/useTranslate";
import { syncPennoxSkill, usePennoxTests } from "../personality";
import {
  Launchpad,
  launchItems,
  launchLabel,
  launchTool,
  LaunchToolContext,
  loadPinnedItems,
  readLastCwdByTool,
  savePinnedItems,
  togglePin,
  type BoundLaunchTool,
  type LastCwdByTool,
  type LaunchItem,
  type LibraryTab,
  type Translate,
} from "../launchpad";
import { ErrorBoundary } from "../shared/ErrorBoundary";
import { randomUuid, useAppState, type TerminalTab } from "../shared/store";
import { toolInfo } from "../shared/tools";
import { TabStrip } from "./TabStrip";
import { VadoTerminal } from "../terminal";
import { focusTerminal } from "../shared/terminalRegistry";
import { isPageField } from "../shared/pageField";
import { useShownFor } from "../shared/useShownFor";
import { wallpaperDisplayUrl } from "../shared/WallpaperLayer";
import { RemoteForm, useRemoteForm } from "../remote";
import { ToolConfigModal } from "../toolConfig";
import "./CenterPanel.css";
import { ChatReader } from "../history";

export const MAX_TABS = 5;
export const TOAST_MS = 3000;
export const REFOCUS_DELAY_MS = 10;
export const COURSE_PATH = "/courses/claude-code";

function Toast({ text }: { text: string }): ReactElement {
  return (
    <div className="toast-notification" role="status">
      <svg viewBox="0 0 24 24" width="16" height="16" aria-hidden="true">
        <circle cx="12" cy="12" r="9" fill="none" stroke="currentColor" strokeWidth="1.8" />
        <path d="M12 11v5.5M12 7.6v.1" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
      </svg>
      <span>{text}</span>
    </div>
  );
}

interface Wallpaper {
  hasBg: boolean;
  bgUrl: string;
  bgType: string;
}

function TabContent({
  tab,
  isActive,
  wallpaper,
  t,
  theme,
  lang,
  termColorScheme,
}: {
  tab: TerminalTab;
  isActive: boolean;
  wallpaper: Wallpaper;
  t: Translate;
  theme: string;
  lang: string;
  termColorScheme: string;
}): ReactElement {
  const { hasBg, bgUrl, bgType } = wallpaper;
  const grid = toolInfo(tab.tool).grid;
  if (grid !== undefined) {
    const Grid = grid.kind === "agents" ? MultiAgentGrid : FourSplitGrid;
    return <Grid tab={tab} hasBg={hasBg} bgUrl={bgUrl} bgType={bgType} paneCount={grid.panes} />;
  }
  switch (tab.tool) {
    case "history":
      return <ChatReader sessionId={tab.id} />;
    case "arcade":
      return <DosPlayer sessionId={tab.id} />;
    case "hyper-agent":
      return <HyperAgentPanel hasBg={hasBg} bgUrl={bgUrl} bgType={bgType} />;
    default: {
      const tool = tab.tool ?? "";
      return (
        <ErrorBoundary key={tab.id} fallbackLabel="Vado Terminal Error">
          <VadoTerminal
            key={tab.id}
            sessionId={tab.id}
            tool={tool}
            toolName={launchLabel(tool, t)}
            theme={theme}
            lang={lang}
            isActive={isActive}
            toolData={tab.toolData}
            folderPath={tab.folderPath}
            hasBg={hasBg}
            bgUrl={bgUrl}
            bgType={bgType}
            termColorScheme={termColorScheme}
            resume={tab.resume}
          />
        </ErrorBoundary>
      );
    }
  }
}

export function CenterPanel(): ReactElement {
  const { state, dispatch } = useAppState();
  const t: Translate = useTranslate();
  const { terminals, activeTerminalId, currentTheme, currentLang, termColorScheme, bgPath, bgType } = state;
  const activeTab = terminals.find((tab) => tab.id === activeTerminalId);
  const [toast, showToast] = useShownFor<string>(TOAST_MS);

  // ---- Wallpaper ----
  const hasBg = bgType !== "none" && bgPath !== "";
  const computedBgUrl = useMemo(() => (hasBg ? wallpaperDisplayUrl(hasBg, bgPath) : ""), [hasBg, bgPath]);
  // The path whose media failed to load; a new path gets a new chance.
  const [failedBgPath, setFailedBgPath] = useState<string | null>(null);
  const bgUrl = failedBgPath === bgPath ? "" : computedBgUrl;
  const wallpaper = useMemo(() => ({ hasBg, bgUrl, bgType }), [hasBg, bgUrl, bgType]);

  // ---- Launchpad state (outlives tab switches) ----
  const [pinned, setPinned] = useState<readonly string[]>(loadPinnedItems);
  const [installedTools, setInstalledTools] = useState<Readonly<Record<string, boolean>>>({});
  const [lastCwdByTool, setLastCwdByTool] = useState<LastCwdByTool>(() => readLastCwdByTool({}));
  const [games, setGames] = useState<readonly GameListItem[]>([]);
  const [gamesLoading, setGamesLoading] = useState(true);
  const [libraryShown, setLibraryShown] = useState(false);
  const [libraryTab, setLibraryTab] = useState<LibraryTab>("agents");
  const remoteForm = useRemoteForm();
  const [toolConfig, setToolConfig] = useState<{ toolKey: string; toolLabel: string } | null>(null);
  const [catalog, setCatalog] = useState<readonly CatalogEntry[]>([]);

  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // ---- Once per page ----
  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void syncPennoxSkill();
  }, []);

  // ---- Refocusing the active terminal ----
  const activeIdRef = useRef(activeTerminalId);
  activeIdRef.current = activeTerminalId;
  useEffect(() => {
    const timers = new Set<ReturnType<typeof setTimeout>>();
    const schedule = (event: Event): void => {
      // The focus entering one of the page's fields is the latest word on where keys go: a refocus still pending
      // from the click that opened the field (the task board's "+", a rename, a dialog) must not take it away, also
      // when its timer runs late on a busy machine, after the field was filled and closed.
      if (event.type === "focusin" && event.target instanceof Element && isPageField(event.target)) {
        for (const timer of timers) clearTimeout(timer);
        timers.clear();
        return;
      }
      const timer = setTimeout(() => {
        timers.delete(timer);
        if (!isPageField(document.activeElement)) focusTerminal(activeIdRef.current);
      }, REFOCUS_DELAY_MS);
      timers.add(timer);
    };
    window.addEventListener("focusin", schedule);
    window.addEventListener("mouseup", schedule);
    return () => {
      window.removeEventListener("focusin", schedule);
      window.removeEventListener("mouseup", schedule);
      for (const timer of timers) clearTimeout(timer);
    };
  }, []);

  // ---- Catalogue entries for game tab titles, per language ----
  useEffect(() => {
    let current = true;
    getCatalogGames(currentLang).then(
      (entries) => {
        if (current) setCatalog(Array.isArray(entries) ? entries : []);
      },
      () => {
        if (current) setCatalog([]);
      },
    );
    return () => {
      current = false;
    };
  }, [currentLang]);

  // ---- Library games, per language ----
  const gamesRequest = useRef(0);
  const rebuildGames = useCallback(
    (touchLoading: boolean): void => {
      if (!isShellPresent()) {
        setGamesLoading(false);
        setGames([]);
        return;
      }
      // Only the newest request may fill the list: a slow answer for the previous language must not win.
      const request = ++gamesRequest.current;
      if (touchLoading) setGamesLoading(true);
      buildGameList(currentLang)
        .catch(() => [] as GameListItem[])
        .then((list) => {
          if (!mounted.current || request !== gamesRequest.current) return;
          setGames(Array.isArray(list) ? list : []);
          // Also when this request superseded the loading one: nothing else would ever clear the flag.
          setGamesLoading(false);
        });
    },
    [currentLang],
  );
  useEffect(() => rebuildGames(true), [rebuildGames]);

  // ---- Installed-tools check, whenever the launchpad page comes into view ----
  const launchpadVisible = activeTab !== undefined && activeTab.tool === null && !libraryShown;
  const checkRequest = useRef(0);
  useEffect(() => {
    if (!launchpadVisible || !isShellPresent()) return;
    const request = ++checkRequest.current;
    backendApi.checkToolsInstalled().then(
      (result: unknown) => {
        if (!mounted.current || request !== checkRequest.current) return;
        if (result !== null && typeof result === "object") setInstalledTools(result as Record<string, boolean>);
      },
      () => {
        // The previous map stands: a card that was never tested stays usable.
      },
    );
    setLastCwdByTool((current) => readLastCwdByTool(current));
  }, [launchpadVisible]);

  // ---- Launching ----
  const startPersonalityTest = usePennoxTests({ terminals, dispatch, lang: currentLang, t, showToast });
  // A launch may run long after its click (the password store, a folder dialog): it reads the tabs of its moment.
  const latest = useRef({ terminals, lastCwdByTool });
  latest.current = { terminals, lastCwdByTool };
  const launch: BoundLaunchTool = useCallback(
    (tabId, key, toolData, folder) => {
      launchTool(
        {
          terminals: latest.current.terminals,
          dispatch,
          shellPresent: isShellPresent(),
          startPersonalityTest,
          lastCwdByTool: latest.current.lastCwdByTool,
          onLastCwdChange: setLastCwdByTool,
        },
        tabId,
        key,
        toolData,
        folder,
      );
    },
    [dispatch, startPersonalityTest],
  );

  const items = launchItems(t);

  const onAgentCard = (item: LaunchItem): void => {
    if (item.key === "installer") {
      backendApi.openUrl(`${PRODUCT_SITE_BASE_URL}${COURSE_PATH}`).catch(() => {
        // Nothing useful to tell the user; the card simply did not open the page.
      });
      return;
    }
    if (item.key === "hyper-agent") {
      dispatch({ type: "OPEN_HYPER_AGENT_TAB" });
      return;
    }
    launch(activeTerminalId, item.key, undefined, item.requiresCwd ? lastCwdByTool[item.key] : undefined);
  };

  const onFolderButton = (item: LaunchItem): void => {
    const tabId = activeTerminalId;
    openDialog({ directory: true }).then(
      (chosen) => {
        const path = Array.isArray(chosen) ? chosen[0] : chosen;
        if (typeof path === "string" && path !== "") launch(tabId, item.key, undefined, path);
      },
      (error: unknown) => console.error("[CenterPanel] Folder picker failed:", error),
    );
  };

  const onGameCard = (game: GameListItem): void => {
    if (activeTab === undefined) return;
    dispatch({ type: "SET_TERMINAL_TOOL", id: activeTab.id, tool: "arcade", toolData: game.name });
  };

  const onTogglePin = (pin: string): void => {
    setPinned((current) => {
      const next = togglePin(current, pin);
      if (next !== current) savePinnedItems(next);
      return next;
    });
  };

  const onToggleLibrary = (): void => {
    if (libraryShown) {
      setLibraryShown(false);
      return;
    }
    setLibraryShown(true);
    rebuildGames(false);
  };

  const onNewTab = (): void => {
    if (terminals.length >= MAX_TABS) {
      showToast(t("session.max"));
      return;
    }
    dispatch({ type: "ADD_TERMINAL", session: { id: randomUuid(), tool: null, folderPath: null } });
  };

  return (
    <LaunchToolContext.Provider value={launch}>
      <div className="center-panel">
        <TabStrip
          terminals={terminals}
          activeTerminalId={activeTerminalId}
          t={t}
          catalog={catalog}
          onSelect={(id) => dispatch({ type: "SET_ACTIVE_TERMINAL", id })}
          onClose={(id) => dispatch({ type: "REMOVE_TERMINAL", id })}
          onNewTab={onNewTab}
        />
        <div className="main-content">
          {/* Keyed by its text so that a replacing message replays the slide-in. */}
          {toast !== null && <Toast key={toast} text={toast} />}
          {terminals.map((tab) => {
            if (tab.tool === null) return null;
            const isActive = tab.id === activeTerminalId;
            return (
              <div
                // A different tool in the same tab is a different program: start it afresh.
                key={`${tab.id}\u0000${tab.tool}`}
                className="terminal-wrapper"
                data-session-id={tab.id}
                style={{ display: isActive ? "flex" : "none" }}
              >
                <TabContent
                  tab={tab}
                  isActive={isActive}
                  wallpaper={wallpaper}
                  t={t}
                  theme={currentTheme}
                  lang={currentLang}
                  termColorScheme={termColorScheme}
                />
              </div>
            );
          })}
          {activeTab !== undefined && activeTab.tool === null && (
            <Launchpad
              items={items}
              pinned={pinned}
              games={games}
              gamesLoading={gamesLoading}
              installedTools={installedTools}
              lastCwdByTool={lastCwdByTool}
              libraryShown={libraryShown}
              libraryTab={libraryTab}
              hasBg={hasBg}
              bgUrl={bgUrl}
              bgType={bgType}
              t={t}
              onAgentCard={onAgentCard}
              onFolderButton={onFolderButton}
              onGameCard={onGameCard}
              onTogglePin={onTogglePin}
              onToggleLibrary={onToggleLibrary}
              onLibraryTab={setLibraryTab}
              onConfigure={(toolKey, toolLabel) => setToolConfig({ toolKey, toolLabel })}
              onOpenRemote={remoteForm.open}
              onWallpaperError={() => setFailedBgPath(bgPath)}
              overlay={<RemoteForm form={remoteForm} tabId={activeTab.id} />}
            />
          )}
        </div>
        {toolConfig !== null && (
          <ToolConfigModal
            toolKey={toolConfig.toolKey}
            toolLabel={toolConfig.toolLabel}
            onClose={() => setToolConfig(null)}
          />
        )}
      </div>
    </LaunchToolContext.Provider>
  );
}
