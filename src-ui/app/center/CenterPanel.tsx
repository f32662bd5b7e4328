// The middle column: tab strip, toast, the content of every tab (kept mounted while hidden so terminals keep
// running), and for an empty active tab the launchpad with the remote form over it. It composes the features whose
// views meet here; their state lives in their own hooks.
import { useEffect, useMemo, useRef, useState, type ReactElement } from "react";
import { useTranslate } from "../i18n/useTranslate";
import { Launchpad, launchItems, useLaunchpadState } from "../launchpad";
import { syncPennoxSkill, usePennoxTests } from "../personality";
import { RemoteForm, useRemoteForm } from "../remote";
import { ToolConfigModal } from "../toolConfig";
import { LaunchToolContext } from "../shared/launchContext";
import { randomUuid, useAppState } from "../shared/store";
import type { Translate } from "../shared/tools";
import { useShownFor } from "../shared/useShownFor";
import { wallpaperDisplayUrl } from "../shared/WallpaperLayer";
import { TabContent } from "./TabContent";
import { Toast } from "./Toast";
import { TabStrip } from "./TabStrip";
import { useGames } from "./useGames";
import { useFocusRule } from "../shared/focusRule";
import "./CenterPanel.css";

export { GIVE_BACK_DELAY_MS } from "../shared/focusRule";
export { COURSE_PATH } from "../launchpad";

export const MAX_TABS = 5;
export const TOAST_MS = 3000;

export function CenterPanel(): ReactElement {
  const { state, dispatch } = useAppState();
  const t: Translate = useTranslate();
  const { terminals, activeTerminalId, currentTheme, currentLang, termColorScheme, bgPath, bgType } = state;
  const activeTab = terminals.find((tab) => tab.id === activeTerminalId);
  const [toast, showToast] = useShownFor<string>(TOAST_MS);
  const [toolConfig, setToolConfig] = useState<{ toolKey: string; toolLabel: string } | null>(null);

  // The path whose media failed to load; a new path gets a new chance.
  const hasBg = bgType !== "none" && bgPath !== "";
  const computedBgUrl = useMemo(() => (hasBg ? wallpaperDisplayUrl(hasBg, bgPath) : ""), [hasBg, bgPath]);
  const [failedBgPath, setFailedBgPath] = useState<string | null>(null);
  const bgUrl = failedBgPath === bgPath ? "" : computedBgUrl;
  const wallpaper = useMemo(() => ({ hasBg, bgUrl, bgType }), [hasBg, bgUrl, bgType]);

  const started = useRef(false);
  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void syncPennoxSkill();
  }, []);
  // The shown tab's content: a tab without a terminal takes the keyboard there.
  const panel = useRef<HTMLDivElement>(null);
  useFocusRule(activeTerminalId, panel);

  const { catalog, games, gamesLoading, rebuildGames } = useGames(currentLang);
  const startPersonalityTest = usePennoxTests({ terminals, dispatch, lang: currentLang, t, showToast });
  const pad = useLaunchpadState({
    terminals,
    activeTab,
    pinned: state.pinnedItems,
    lastCwdByTool: state.lastCwdByTool,
    dispatch,
    startPersonalityTest,
    onLibraryOpen: () => rebuildGames(false),
  });
  const remoteForm = useRemoteForm();

  const onNewTab = (): void => {
    if (terminals.length >= MAX_TABS) {
      showToast(t("session.max"));
      return;
    }
    dispatch({ type: "ADD_TERMINAL", session: { id: randomUuid(), tool: null, folderPath: null } });
  };

  return (
    <LaunchToolContext.Provider value={pad.launch}>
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
        <div className="main-content" ref={panel} tabIndex={-1}>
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
              items={launchItems(t)}
              pinned={pad.pinned}
              games={games}
              gamesLoading={gamesLoading}
              installedTools={pad.installedTools}
              lastCwdByTool={pad.lastCwdByTool}
              libraryShown={pad.libraryShown}
              libraryTab={pad.libraryTab}
              hasBg={hasBg}
              bgUrl={bgUrl}
              bgType={bgType}
              t={t}
              onAgentCard={pad.onAgentCard}
              onFolderButton={pad.onFolderButton}
              onGameCard={(game) => pad.launch(activeTab.id, "arcade", game.name)}
              onTogglePin={pad.onTogglePin}
              onToggleLibrary={pad.onToggleLibrary}
              onLibraryTab={pad.setLibraryTab}
              onConfigure={(toolKey, toolLabel) => setToolConfig({ toolKey, toolLabel })}
              onOpenRemote={remoteForm.open}
              onWallpaperError={() => setFailedBgPath(bgPath)}
              overlay={<RemoteForm form={remoteForm} tabId={activeTab.id} />}
            />
          )}
        </div>
        {toolConfig !== null && (
          <ToolConfigModal toolKey={toolConfig.toolKey} toolLabel={toolConfig.toolLabel} onClose={() => setToolConfig(null)} />
        )}
      </div>
    </LaunchToolContext.Provider>
  );
}
