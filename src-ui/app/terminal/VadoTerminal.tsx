// One backend terminal session shown in an xterm.js emulator. A view is bound to one session id for its whole life:
// hosts key it by that id, so a new id is a new view, and unmounting a view ends its session. Its parts, one concern
// each, are the hooks of viewHooks.ts; this file puts them together and draws the overlays.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { backendApi, copyToClipboard, readClipboardText } from "../api/backendApi";
import { useAppState, type AgentStatus, type ResumeRequest } from "../shared/store";
import { useTranslate } from "../i18n/useTranslate";
import {
  launchFailedTitle,
  overlayVisibility,
  SPLASH_CHECK_MS,
  SPLASH_FADE_MS,
  SPLASH_QUIET_MS,
  splashLabel,
  splashShouldFade,
} from "./overlayRules";
import { TerminalContextMenu, type TerminalMenuState } from "./TerminalContextMenu";
import { ExitBanner, LaunchFailedView } from "./TerminalOverlays";
import { LoadingSplash } from "../shared/LoadingSplash";
import { registerTerminalHandle } from "../shared/terminalRegistry";
import { nextAltScreen, normalizeNewlines } from "./terminalRules";
import { scrimOpacity } from "./terminalScrim";
import { terminalBackgroundOf } from "./terminalTheme";
import { WallpaperLayer } from "../shared/WallpaperLayer";
import { toolInfo } from "../shared/tools";
import { useLatest } from "../shared/useLatest";
import {
  emulatorTheme,
  markUserInput,
  openTerm,
  useCursorBlink,
  useEmulator,
  useFitToBox,
  useFolderReport,
  useInputAndLinks,
  useOutputFeed,
  useSavedPassword,
  useSessionEnd,
  useSessionStart,
  useViewParts,
} from "./viewHooks";

export interface VadoTerminalProps {
  sessionId: string;
  tool: string;
  toolName?: string;
  theme: string;
  lang: string;
  isActive: boolean;
  toolData?: string;
  folderPath?: string | null;
  hasBg?: boolean;
  bgUrl?: string;
  bgType?: string;
  termColorScheme?: string;
  /** Resume this saved session (vado_terminal_resume) instead of starting the tool. */
  resume?: ResumeRequest;
  /** Each output chunk of the session, after the emulator took it (a grid's completion relay reads it here). */
  onOutput?: (data: string) => void;
}

const SUBMIT_DELAY_MS = 150;
// The wrapper's insets around the terminal area; the composer's placement depends on them.
const INSET_LEFT = 24;
const INSET_TOP = 20;

const ignore = (): void => {};

/** What the loading splash decides by, kept outside React state: it changes with every output chunk. */
interface SplashFacts {
  altScreen: boolean;
  /** Date.now() of the latest output; null before the first. */
  lastOutputAt: number | null;
  /** The agent status last reported after the view appeared; null while none was. */
  statusSinceStart: AgentStatus | null;
  /** Set while the splash is up: called after each output. */
  afterOutput: (() => void) | undefined;
}

export function VadoTerminal(props: VadoTerminalProps) {
  const { sessionId, tool, toolName, theme, isActive, hasBg = false, bgUrl = "", bgType = "", termColorScheme = "" } = props;
  const { state, dispatch } = useAppState();
  const t = useTranslate();

  const wrapRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const propsRef = useLatest(props);
  const mountTime = useRef(Date.now());
  const view = useViewParts();
  const facts = useRef<SplashFacts>({
    altScreen: false,
    lastOutputAt: null,
    statusSinceStart: null,
    afterOutput: undefined,
  }).current;

  const [hasOutput, setHasOutput] = useState(false);
  const [exited, setExited] = useState(false);
  // The backend's reason when the session could not be started, null while it has not failed.
  const [startFailure, setStartFailure] = useState<string | null>(null);
  const startFailed = startFailure !== null;
  const [splash, setSplash] = useState(true);
  const [splashFading, setSplashFading] = useState(false);
  const [menu, setMenu] = useState<TerminalMenuState | null>(null);

  const pasteFromClipboard = (): void => {
    readClipboardText()
      .then((text) => {
        const term = openTerm(view);
        if (text === "" || !term) return;
        markUserInput(view);
        term.paste(normalizeNewlines(text));
      })
      .catch(ignore);
  };
  const pasteFromClipboardRef = useLatest(pasteFromClipboard);
  const folderReport = useLatest({
    dispatch,
    missing: (folder: string, cwd: string) => t("session.folder_missing", { folder, cwd }),
  });

  // The emulator first: the parts below take its mount in their own effects.
  useEmulator(view, sessionId, areaRef, propsRef);
  useCursorBlink(view, sessionId, toolInfo(props.tool).ownCursor === true);
  useFitToBox(view, sessionId, isActive);
  useOutputFeed(view, sessionId);
  useSavedPassword(view, sessionId, propsRef);
  useSessionEnd(view, sessionId, () => {
    setExited(true);
    dispatch({ type: "SET_AGENT_STATUS", id: sessionId, status: "idle" });
  });
  useFolderReport(view, sessionId, propsRef, folderReport);
  useInputAndLinks(view, sessionId, propsRef, pasteFromClipboardRef);
  // What the splash and the host learn from the output.
  useEffect(() => {
    const mount = view.mount;
    if (!mount) return;
    let seen = false;
    mount.onOutput.on((data) => {
      if (!seen) {
        seen = true;
        setHasOutput(true);
      }
      facts.altScreen = nextAltScreen(facts.altScreen, data);
      facts.lastOutputAt = Date.now();
      facts.afterOutput?.();
      propsRef.current.onOutput?.(data);
    });
  }, [sessionId]);
  useSessionStart(view, sessionId, propsRef, setStartFailure);

  // The handle through which the composer, the task board and the pane relay type into this session.
  useEffect(
    () =>
      registerTerminalHandle(sessionId, {
        paste(text) {
          const term = openTerm(view);
          const mount = view.mount;
          if (!term) return false;
          markUserInput(view);
          term.paste(normalizeNewlines(text));
          setTimeout(() => {
            if (mount?.alive) backendApi.vadoTerminalInput(sessionId, "\r").catch(ignore);
          }, SUBMIT_DELAY_MS);
          return true;
        },
        cursorScreenPos() {
          const term = openTerm(view);
          const wrap = wrapRef.current;
          if (!term || !wrap || !areaRef.current) return null;
          const r = wrap.getBoundingClientRect();
          const screen = term.element?.querySelector<HTMLElement>(".xterm-screen");
          const box = screen?.getBoundingClientRect();
          const cellWidth = box && box.width > 0 && term.cols > 0 ? box.width / term.cols : 8;
          const cellHeight = box && box.height > 0 && term.rows > 0 ? box.height / term.rows : 17;
          const { cursorX, cursorY } = term.buffer.active;
          return {
            x: r.left + INSET_LEFT + cursorX * cellWidth,
            y: r.top + INSET_TOP + cursorY * cellHeight + cellHeight + 4,
          };
        },
      }),
    [sessionId],
  );

  useEffect(() => {
    const term = openTerm(view);
    if (term) term.options.theme = emulatorTheme({ theme, hasBg, tool, termColorScheme });
  }, [theme, tool, termColorScheme, hasBg]);

  // Nothing in a terminal scrolls sideways; a focus change or a wide glyph can still shift an inner element.
  useEffect(() => {
    const wrap = wrapRef.current;
    if (!wrap) return;
    const onScroll = (e: Event): void => {
      const target = e.target;
      if (target instanceof Element && target !== wrap && wrap.contains(target) && target.scrollLeft !== 0) {
        target.scrollLeft = 0;
      }
    };
    // A paste through the browser (middle click, Shift+Insert) reaches the emulator without our key handler.
    const onPaste = (): void => markUserInput(view);
    wrap.addEventListener("scroll", onScroll, { capture: true, passive: true });
    wrap.addEventListener("paste", onPaste, { capture: true });
    return () => {
      wrap.removeEventListener("scroll", onScroll, { capture: true });
      wrap.removeEventListener("paste", onPaste, { capture: true });
    };
  }, []);

  // The tab's agent status (reported by the agent's hooks), noted when it changes after the view appeared: a status
  // left from an earlier run of the tab says nothing about this one.
  const agentStatus = state.terminals.find((tab) => tab.id === sessionId)?.agentStatus;
  const statusAtMount = useRef(agentStatus);
  useEffect(() => {
    if (agentStatus === statusAtMount.current && facts.statusSinceStart === null) return;
    facts.statusSinceStart = agentStatus ?? null;
  }, [agentStatus]);

  // Loading splash: checked every 150 ms, and once more when the output has been quiet long enough, so that a prompt
  // drawn on the normal screen shows right then; restarted when the session ends or fails to start.
  useEffect(() => {
    if (!splash || splashFading) return;
    let quietTimer: ReturnType<typeof setTimeout> | undefined;
    const check = (): void => {
      const now = Date.now();
      const fade = splashShouldFade({
        elapsedMs: now - mountTime.current,
        exited,
        startFailed,
        altScreen: facts.altScreen,
        tool: propsRef.current.tool,
        quietMs: facts.lastOutputAt === null ? null : now - facts.lastOutputAt,
        statusSinceStart: facts.statusSinceStart,
      });
      if (!fade) return;
      clearInterval(timer);
      clearTimeout(quietTimer);
      facts.afterOutput = undefined;
      setSplashFading(true);
    };
    const timer = setInterval(check, SPLASH_CHECK_MS);
    facts.afterOutput = () => {
      clearTimeout(quietTimer);
      quietTimer = setTimeout(check, SPLASH_QUIET_MS);
    };
    return () => {
      clearInterval(timer);
      clearTimeout(quietTimer);
      facts.afterOutput = undefined;
    };
  }, [splash, splashFading, exited, startFailed]);

  useEffect(() => {
    if (!splashFading) return;
    const timer = setTimeout(() => setSplash(false), SPLASH_FADE_MS);
    return () => clearTimeout(timer);
  }, [splashFading]);

  const onContextMenu = (e: ReactMouseEvent): void => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, hasSelection: openTerm(view)?.hasSelection() ?? false });
  };

  const background = terminalBackgroundOf(theme);
  const shown = overlayVisibility({ splash, hasOutput, exited, startFailed });
  // Over a wallpaper (its own, or a grid's under a transparent pane) the text keeps its contrast through a veil.
  const scrim = hasBg ? scrimOpacity(theme, state.wallpaperDim) : 0;

  return (
    <div
      className={shown.exitBanner ? "vado-terminal has-exit-banner" : "vado-terminal"}
      style={{ background: hasBg ? "transparent" : background }}
    >
      {hasBg && bgUrl !== "" && (
        <div className="vado-terminal-bg">
          <WallpaperLayer url={bgUrl} kind={bgType === "video" ? "video" : "image"} />
        </div>
      )}
      {scrim > 0 && <div className="vado-terminal-scrim" style={{ background, opacity: scrim }} />}
      {shown.exitBanner && <ExitBanner />}
      <div className="vado-xterm-wrap" ref={wrapRef} onContextMenu={onContextMenu}>
        <div className={toolInfo(tool).ownCursor ? "vado-xterm own-cursor" : "vado-xterm"} ref={areaRef} />
      </div>
      {menu && (
        <TerminalContextMenu
          menu={menu}
          onClose={() => setMenu(null)}
          onCopy={() => {
            const selection = openTerm(view)?.getSelection() ?? "";
            if (selection !== "") void copyToClipboard(selection);
            setMenu(null);
          }}
          onPaste={() => {
            pasteFromClipboard();
            setMenu(null);
          }}
          onSelectAll={() => {
            openTerm(view)?.selectAll();
            setMenu(null);
          }}
        />
      )}
      {shown.launchFailed && (
        <LaunchFailedView
          title={launchFailedTitle(tool, toolName, t)}
          startFailure={startFailure}
          background={background}
        />
      )}
      {shown.splash && (
        <LoadingSplash sessionId={sessionId} label={splashLabel(tool, toolName, t)} fading={splashFading} background={background} />
      )}
    </div>
  );
}

export default VadoTerminal;
