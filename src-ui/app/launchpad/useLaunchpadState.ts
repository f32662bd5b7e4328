// The launchpad's state, which outlives tab switches: the installed tools and the library page, next to the pins and
// the folder each tool last ran in, which the store keeps; and `launch`, `launchTool` bound to the store and to the
// tabs of its moment.
import { useCallback, useEffect, useRef, useState } from "react";
import { useLatest } from "../shared/useLatest";
import { openDialog } from "../api/pageApi";
import { backendApi, isShellPresent } from "../api/backendApi";
import type { BoundLaunchTool } from "../shared/launchContext";
import { PRODUCT_SITE_BASE_URL } from "../shared/productSite";
import type { Action, TerminalTab } from "../shared/store";
import { toolInfo } from "../shared/tools";
import type { LibraryTab } from "./Launchpad";
import { readLastCwdByTool, sameLastCwdByTool } from "../shared/settings";
import { launchTool, type LastCwdByTool, type LaunchItem } from "./launch";

export const COURSE_PATH = "/courses/claude-code";

export interface LaunchpadDeps {
  terminals: readonly TerminalTab[];
  activeTab: TerminalTab | undefined;
  /** The store's pins and remembered folders. */
  pinned: readonly string[];
  lastCwdByTool: LastCwdByTool;
  dispatch: (action: Action) => void;
  /** Stage 1 of the personality test; it takes over the tab itself. */
  startPersonalityTest: (tabId: string, folder: string | undefined) => void;
  /** The library page is about to show: its game list is read again. */
  onLibraryOpen: () => void;
}

export function useLaunchpadState(deps: LaunchpadDeps) {
  const { terminals, activeTab, pinned, lastCwdByTool, dispatch, startPersonalityTest, onLibraryOpen } = deps;
  const [installedTools, setInstalledTools] = useState<Readonly<Record<string, boolean>>>({});
  const [libraryShown, setLibraryShown] = useState(false);
  const [libraryTab, setLibraryTab] = useState<LibraryTab>("agents");

  // A launch may run long after its click (the password store, a folder dialog): it reads the tabs of its moment,
  // as the folders' re-read below reads the folders of its moment.
  const latest = useLatest({ terminals, lastCwdByTool });

  // The installed-tools check, whenever the launchpad page comes into view. Only the newest answer counts.
  const launchpadVisible = activeTab !== undefined && activeTab.tool === null && !libraryShown;
  const checkRequest = useRef(0);
  useEffect(() => {
    if (!launchpadVisible || !isShellPresent()) return undefined;
    const request = ++checkRequest.current;
    backendApi.checkToolsInstalled().then(
      (result: unknown) => {
        if (request !== checkRequest.current) return;
        if (result !== null && typeof result === "object") setInstalledTools(result as Record<string, boolean>);
      },
      () => {
        // The previous map stands: a card that was never tested stays usable.
      },
    );
    // Storage may have changed behind this page: the store takes the folders it holds now, when they differ.
    const current = latest.current.lastCwdByTool;
    const stored = readLastCwdByTool(current);
    if (!sameLastCwdByTool(stored, current)) dispatch({ type: "SET_TOOL_FOLDERS", folders: stored });
    return undefined;
  }, [launchpadVisible, dispatch]);
  // An answer after unmount is dropped: its request is no longer the newest.
  useEffect(
    () => () => {
      checkRequest.current += 1;
    },
    [],
  );

  const launch: BoundLaunchTool = useCallback(
    (tabId, key, toolData, folder) => {
      const env = {
        terminals: latest.current.terminals,
        dispatch,
        shellPresent: isShellPresent(),
        startPersonalityTest,
      };
      return launchTool(env, tabId, key, toolData, folder);
    },
    [dispatch, startPersonalityTest],
  );

  const onAgentCard = (item: LaunchItem): void => {
    if (activeTab === undefined) return;
    const opens = toolInfo(item.key).launch?.opens;
    if (opens === "course") {
      backendApi.openUrl(`${PRODUCT_SITE_BASE_URL}${COURSE_PATH}`).catch(() => {
        // Nothing useful to tell the user; the card simply did not open the page.
      });
      return;
    }
    if (opens === "hyper-agent-tab") {
      dispatch({ type: "OPEN_HYPER_AGENT_TAB" });
      return;
    }
    launch(activeTab.id, item.key, undefined, item.requiresCwd ? lastCwdByTool[item.key] : undefined);
  };

  const onFolderButton = (item: LaunchItem): void => {
    if (activeTab === undefined) return;
    const tabId = activeTab.id;
    openDialog({ directory: true }).then(
      (chosen) => {
        const path = Array.isArray(chosen) ? chosen[0] : chosen;
        if (typeof path === "string" && path !== "") launch(tabId, item.key, undefined, path);
      },
      (error: unknown) => console.error("[CenterPanel] Folder picker failed:", error),
    );
  };

  const onTogglePin = (pin: string): void => dispatch({ type: "TOGGLE_PIN", pin });

  const onToggleLibrary = (): void => {
    if (!libraryShown) onLibraryOpen();
    setLibraryShown(!libraryShown);
  };

  return {
    pinned,
    installedTools,
    lastCwdByTool,
    libraryShown,
    libraryTab,
    setLibraryTab,
    launch,
    onAgentCard,
    onFolderButton,
    onTogglePin,
    onToggleLibrary,
  };
}
