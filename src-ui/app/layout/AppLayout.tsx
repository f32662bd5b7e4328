import { useEffect } from "react";
import { subscribeAgentStatus } from "../agentStatusTracker";
import { ensureCommandChannel } from "../backendApi";
import { CenterPanel } from "../CenterPanel";
import { GambitHost } from "../composer/GambitHost";
import { Explorer } from "../Explorer";
import { STORAGE_KEYS, useAppState } from "../store";
import "../theme/base.css";
import "../theme/tokens.css";
import "./layout.css";
import { TaskBoard } from "../tasks/TaskBoard";
import { TitleBar } from "./TitleBar";

/** How long after mount the layout asks the command client to look for a late shell object once more. */
export const COMMAND_CHANNEL_RECHECK_MS = 100;

/** Tool icons drawn by the launchpad and the tab strip, decoded early so they do not pop in. */
export const PRELOADED_ICONS = [
  "/icons/tools/opencode.png",
  "/icons/tools/hermes.png",
  "/icons/tools/pennox.png",
  "/icons/tools/terminal-powershell.svg",
  "/icons/tools/terminal-macos.png",
  "/icons/tools/terminal-linux.png",
] as const;

// Losing a write only loses persistence: the document still shows the choice.
function storeQuietly(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Storage unavailable or full.
  }
}

function preloadIcons(): void {
  if (typeof Image === "undefined") return;
  for (const src of PRELOADED_ICONS) {
    const img = new Image();
    img.src = src;
    if (typeof img.decode === "function") img.decode().catch(() => undefined);
  }
}

export function AppLayout() {
  const { state, dispatch } = useAppState();
  const { currentTheme, currentShape, currentLang, wallpaperDim, leftPanelHidden, rightPanelHidden } = state;

  useEffect(
    () => subscribeAgentStatus((record) => dispatch({ type: "SET_AGENT_STATUS", id: record.tab_id, status: record.status })),
    [dispatch],
  );

  useEffect(() => {
    document.documentElement.setAttribute("data-theme", currentTheme);
    storeQuietly(STORAGE_KEYS.theme, currentTheme);
  }, [currentTheme]);

  useEffect(() => {
    document.documentElement.setAttribute("data-shape", currentShape);
    storeQuietly(STORAGE_KEYS.shape, currentShape);
  }, [currentShape]);

  useEffect(() => {
    document.documentElement.lang = currentLang;
  }, [currentLang]);

  useEffect(() => {
    document.documentElement.style.setProperty("--wallpaper-dim", String(wallpaperDim / 100));
    storeQuietly(STORAGE_KEYS.wallpaperDim, String(wallpaperDim));
  }, [wallpaperDim]);

  useEffect(() => {
    const timer = setTimeout(() => ensureCommandChannel(), COMMAND_CHANNEL_RECHECK_MS);
    return () => clearTimeout(timer);
  }, []);

  useEffect(preloadIcons, []);

  let layoutClass = "app-layout";
  if (leftPanelHidden) layoutClass += " app-layout--left-hidden";
  if (rightPanelHidden) layoutClass += " app-layout--right-hidden";

  // Hidden panels are not rendered at all: their state ends with them and starts fresh when they come back.
  return (
    <>
      <TitleBar />
      <div className={layoutClass}>
        {!leftPanelHidden && (
          <aside className="panel panel-left">
            <Explorer />
          </aside>
        )}
        <main className="panel panel-center">
          <CenterPanel />
        </main>
        {!rightPanelHidden && (
          <aside className="panel panel-right">
            <div className="compiler-top">
              <TaskBoard />
            </div>
          </aside>
        )}
      </div>
      <GambitHost />
    </>
  );
}
