import { useEffect, type ReactNode } from "react";
import { ensureCommandChannel } from "../api/backendApi";
import { subscribeAgentStatus } from "../shared/agentStatusTracker";
import { useAppState } from "../shared/store";
import "./layout.css";
import { TitleBar } from "./TitleBar";

/** How long after mount the layout asks the command client to look for a late shell object once more. */
export const COMMAND_CHANNEL_RECHECK_MS = 100;

/** Tool icons drawn by the launchpad and the tab strip, decoded early so they do not pop in. */
export const PRELOADED_ICONS = [
  "/icons/tools/opencode.svg",
  "/icons/tools/hermes.svg",
  "/icons/tools/pennox.svg",
  "/icons/tools/terminal-powershell.svg",
  "/icons/tools/terminal-macos.svg",
  "/icons/tools/terminal-linux.svg",
] as const;

function preloadIcons(): void {
  if (typeof Image === "undefined") return;
  for (const src of PRELOADED_ICONS) {
    const img = new Image();
    img.src = src;
    if (typeof img.decode === "function") img.decode().catch(() => undefined);
  }
}

export interface AppLayoutProps {
  /** The left panel's content (the Explorer). */
  left: ReactNode;
  /** The right panel's content (the task board). */
  right: ReactNode;
  /** Drawn above the panels (the composer). */
  overlay?: ReactNode;
  /** The centre panel's content. */
  children: ReactNode;
}

export function AppLayout({ left, right, overlay, children }: AppLayoutProps) {
  const { state, dispatch } = useAppState();
  const { currentTheme, currentShape, currentLang, wallpaperDim, leftPanelHidden, rightPanelHidden } = state;

  useEffect(
    () => subscribeAgentStatus((record) => dispatch({ type: "SET_AGENT_STATUS", id: record.tab_id, status: record.status })),
    [dispatch],
  );

  // Settings are saved by the store; the layout only puts them on the document.
  useEffect(() => {
    document.documentElement.setAttribute("data-theme", currentTheme);
  }, [currentTheme]);

  useEffect(() => {
    document.documentElement.setAttribute("data-shape", currentShape);
  }, [currentShape]);

  useEffect(() => {
    document.documentElement.lang = currentLang;
  }, [currentLang]);

  useEffect(() => {
    document.documentElement.style.setProperty("--wallpaper-dim", String(wallpaperDim / 100));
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
            {left}
          </aside>
        )}
        <main className="panel panel-center">
          {children}
        </main>
        {!rightPanelHidden && (
          <aside className="panel panel-right">
            <div className="compiler-top">
              {right}
            </div>
          </aside>
        )}
      </div>
      {overlay}
    </>
  );
}
