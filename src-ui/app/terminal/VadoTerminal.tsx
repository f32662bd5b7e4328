// One backend terminal session shown in an xterm.js emulator. A view is bound to one session id for its whole life:
// hosts key it by that id, so a new id is a new view, and unmounting a view ends its session.
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from "react";
import { Terminal, type ILink } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebglAddon } from "@xterm/addon-webgl";
import { backendApi, copyToClipboard, readClipboardText } from "../api/backendApi";
import { useAppState, type AgentStatus, type ResumeRequest } from "../shared/store";
import { useTranslate } from "../i18n/useTranslate";
import { notifyUserSubmitted } from "../shared/agentStatusTracker";
import { newMarkerScanState, scanCompletionMarkers, type MarkerScanState } from "./completionMarkerScan";
import { blinkPhase, blinkRest, type BlinkRest } from "./cursorBlinkRest";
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
import { ExitBanner, LaunchFailedView, LoadingSplash } from "./TerminalOverlays";
import { OutputFeed } from "./outputFeed";
import { getTerminalHandle, registerTerminalFocus, registerTerminalHandle, subscribeTerminalEvents } from "./terminalRegistry";
import {
  appendPromptTail,
  chooseRenderer,
  endLine,
  endsWithPasswordPrompt,
  errorText,
  findLinks,
  isMacPlatform,
  isTypingKey,
  keyAction,
  nextAltScreen,
  normalizeNewlines,
  noticeLine,
  parseRemoteRecord,
  type RendererChoice,
  savedSshPassword,
  startFailureLine,
  terminalFontFamily,
} from "./terminalRules";
import { scrimOpacity } from "./terminalScrim";
import { buildTerminalTheme, terminalBackgroundOf } from "./terminalTheme";
import { WallpaperLayer } from "../shared/WallpaperLayer";
import { isPageField } from "../shared/pageField";
import { toolInfo } from "../shared/tools";
import { sessionOfTab } from "../shared/paneSession";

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
}

const PASSWORD_DELAY_MS = 200;
const SUBMIT_DELAY_MS = 150;
// The wrapper's insets around the terminal area; the composer's placement depends on them.
const INSET_LEFT = 24;
const INSET_TOP = 20;

const ignore = (): void => {};

// One token per mounted view, by session id. A view that unmounts while its start command is still on its way
// kills again once the command has settled (the first kill may have reached the backend before the session
// existed), but only when no newer view has taken the same id over.
const mountedViews = new Map<string, symbol>();

function killQuietly(sessionId: string): void {
  backendApi.vadoTerminalKill(sessionId).catch(ignore);
}

function resizeQuietly(sessionId: string, cols: number, rows: number): void {
  backendApi.vadoTerminalResize(sessionId, cols, rows).catch(ignore);
}

function loadTerminalFont(): Promise<unknown> {
  try {
    const fonts = (document as { fonts?: FontFaceSet }).fonts;
    if (!fonts || typeof fonts.load !== "function") return Promise.resolve();
    return fonts.load("14px CascadiaMono").catch(ignore);
  } catch {
    return Promise.resolve();
  }
}

/**
 * Gives the emulator the keyboard unless one of the page's own fields holds it: a view that starts or comes into view
 * while a task title or a rename is being typed (a pane an agent opened, a tab started meanwhile) must not take the
 * rest of the keys.
 */
function takeKeyboard(term: Terminal): void {
  if (!isPageField(document.activeElement)) term.focus();
}

function twoFrames(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}

// The graphics do not change while the page lives: one probe (one WebGL context made and given up) serves every view.
let rendererChoice: RendererChoice | undefined;

function pageRenderer(): RendererChoice {
  if (rendererChoice === undefined) {
    const softwareGraphics = (window as { __tasvenSoftwareGraphics?: boolean }).__tasvenSoftwareGraphics === true;
    rendererChoice = chooseRenderer(document.createElement("canvas"), navigator.userAgent, softwareGraphics);
    if (rendererChoice.level === "warn") console.warn(rendererChoice.log);
    else console.info(rendererChoice.log);
  }
  return rendererChoice;
}

function attachRenderer(term: Terminal): void {
  if (pageRenderer().renderer !== "webgl") return;
  try {
    const addon = new WebglAddon();
    // The emulator goes on with its DOM renderer once the addon is gone.
    addon.onContextLoss(() => addon.dispose());
    term.loadAddon(addon);
  } catch (error) {
    console.error("[VadoTerminal] WebGL instantiation failed, falling back to DOM renderer", error);
  }
}

function emulatorTheme(p: Pick<VadoTerminalProps, "theme" | "hasBg" | "tool" | "termColorScheme">) {
  return buildTerminalTheme(p.theme, p.hasBg ?? false, toolInfo(p.tool).ownCursor === true, p.termColorScheme ?? "");
}

/** What one mount of the view owns; a remount (strict mode) gets a fresh one, so late callbacks of the old see it dead. */
interface MountRun {
  alive: boolean;
  unsubscribers: Array<() => void>;
}

interface ViewState {
  run: MountRun | null;
  term: Terminal | null;
  fit: FitAddon | null;
  hasOutput: boolean;
  endLineWritten: boolean;
  altScreen: boolean;
  /** Date.now() of the latest output; null before the first. */
  lastOutputAt: number | null;
  /** The agent status last reported after the view appeared; null while none was. */
  statusSinceStart: AgentStatus | null;
  /** Set while the splash is up: called after each output. */
  afterOutput: (() => void) | undefined;
  lastSentSize: { cols: number; rows: number } | null;
  userTyped: boolean;
  passwordTyped: boolean;
  promptTail: string;
  markerScan: MarkerScanState;
}

/**
 * Test hook: under WebDriver automation (navigator.webdriver) the screen text of each view is readable through
 * `window.__tasvenTerminalText(sessionId)`, since the emulator draws on a canvas. Nothing is exposed otherwise.
 */
function exposeForAutomation(sessionId: string, term: Terminal): () => void {
  if (typeof navigator === "undefined" || !navigator.webdriver) return () => undefined;
  const w = window as unknown as { __tasvenTerminals?: Map<string, Terminal>; __tasvenTerminalText?: (id?: string) => string };
  const views = (w.__tasvenTerminals ??= new Map());
  w.__tasvenTerminalText ??= (id?: string) => {
    const t = id === undefined ? Array.from(views.values()).pop() : views.get(id);
    if (!t) return "";
    const buffer = t.buffer.active;
    const lines: string[] = [];
    for (let i = 0; i < buffer.length; i++) lines.push(buffer.getLine(i)?.translateToString(true) ?? "");
    return lines.join("\n");
  };
  views.set(sessionId, term);
  return () => {
    if (views.get(sessionId) === term) views.delete(sessionId);
  };
}

export function VadoTerminal(props: VadoTerminalProps) {
  const { sessionId, tool, toolName, theme, isActive, hasBg = false, bgUrl = "", bgType = "", termColorScheme = "" } = props;
  const { state, dispatch } = useAppState();
  const t = useTranslate();
  const tRef = useRef(t);
  tRef.current = t;

  const wrapRef = useRef<HTMLDivElement>(null);
  const areaRef = useRef<HTMLDivElement>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  const stateRef = useRef(state);
  stateRef.current = state;
  const dispatchRef = useRef(dispatch);
  dispatchRef.current = dispatch;
  const mountTime = useRef(Date.now());
  const v = useRef<ViewState>({
    run: null,
    term: null,
    fit: null,
    hasOutput: false,
    endLineWritten: false,
    altScreen: false,
    lastOutputAt: null,
    statusSinceStart: null,
    afterOutput: undefined,
    lastSentSize: null,
    userTyped: false,
    passwordTyped: false,
    promptTail: "",
    markerScan: newMarkerScanState(),
  }).current;

  const [hasOutput, setHasOutput] = useState(false);
  const [exited, setExited] = useState(false);
  // The backend's reason when the session could not be started, null while it has not failed.
  const [startFailure, setStartFailure] = useState<string | null>(null);
  const startFailed = startFailure !== null;
  const [splash, setSplash] = useState(true);
  const [splashFading, setSplashFading] = useState(false);
  const [menu, setMenu] = useState<TerminalMenuState | null>(null);

  // Anything the user sends counts, whichever way it goes: keys, the menu, the clipboard keys, the handle.
  const markUserInput = (): void => {
    v.userTyped = true;
  };

  const pasteIntoEmulator = (term: Terminal, text: string): void => {
    markUserInput();
    term.paste(normalizeNewlines(text));
  };

  const pasteFromClipboard = (): void => {
    readClipboardText()
      .then((text) => {
        if (text !== "" && v.term) pasteIntoEmulator(v.term, text);
      })
      .catch(ignore);
  };

  // Mount and start. Runs once per session id.
  useEffect(() => {
    const area = areaRef.current;
    if (!area || v.term) return;
    const run: MountRun = { alive: true, unsubscribers: [] };
    v.run = run;
    const token = Symbol(sessionId);
    mountedViews.set(sessionId, token);
    const initial = propsRef.current;
    const ownCursor = toolInfo(initial.tool).ownCursor === true;

    const term = new Terminal({
      fontFamily: terminalFontFamily(navigator.userAgent),
      fontSize: 14,
      lineHeight: 1.3,
      letterSpacing: 0,
      fontWeight: "400",
      fontWeightBold: "400",
      allowTransparency: true,
      customGlyphs: true,
      rescaleOverlappingGlyphs: true,
      cursorStyle: "bar",
      cursorBlink: !ownCursor,
      scrollback: 5000,
      theme: emulatorTheme(initial),
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    // A tool that draws its own cursor keeps the emulator's still; every other tool's cursor blinks, and rests when
    // nothing happens.
    const phase = blinkPhase(area);
    const blink: BlinkRest | undefined =
      !ownCursor
        ? blinkRest((on) => {
            term.options.cursorBlink = on;
            if (on) phase.start();
            else phase.stop();
          })
        : undefined;
    if (blink) phase.start();
    const wakeCursor = (): void => blink?.wake();
    area.addEventListener("focusin", wakeCursor);
    const unregisterFocus = registerTerminalFocus(sessionId, () => {
      if (v.term) takeKeyboard(v.term);
    });
    const unexposeForTests = exposeForAutomation(sessionId, term);
    const fontLoaded = loadTerminalFont();

    let observer: ResizeObserver | undefined;
    if (typeof ResizeObserver !== "undefined") {
      observer = new ResizeObserver((entries) => {
        const box = entries[0]?.contentRect;
        if (!box || box.width < 10 || box.height < 10) return;
        // Before the emulator is open its grid is only the default 80x24, not anything the user sees.
        if (!run.alive || v.term !== term) return;
        try {
          fit.fit();
        } catch {
          // A failed fit keeps the previous grid.
        }
        if (term.cols > 0 && term.rows > 0) resizeQuietly(sessionId, term.cols, term.rows);
      });
      observer.observe(area);
    }

    const record = parseRemoteRecord(initial.tool, initial.toolData);
    const password = savedSshPassword(initial.tool, record);

    const feed = new OutputFeed((chunk, parsed) => term.write(chunk, parsed));
    const onOutput = (data: string): Promise<void> | undefined => {
      if (!run.alive) return undefined;
      if (!v.hasOutput) {
        v.hasOutput = true;
        setHasOutput(true);
      }
      const room = feed.push(data);
      if (password !== undefined && !v.passwordTyped && !v.userTyped) {
        v.promptTail = appendPromptTail(v.promptTail, data);
        if (endsWithPasswordPrompt(v.promptTail)) {
          v.passwordTyped = true;
          v.promptTail = "";
          setTimeout(() => {
            // Whatever the user typed in the meantime is theirs to finish; the password must not be mixed into it.
            if (!run.alive || v.userTyped) return;
            backendApi.vadoTerminalRawWrite(sessionId, `${password}\r`).catch(ignore);
          }, PASSWORD_DELAY_MS);
        }
      }
      v.altScreen = nextAltScreen(v.altScreen, data);
      v.lastOutputAt = Date.now();
      wakeCursor();
      v.afterOutput?.();
      scanCompletionMarkers(v.markerScan, data, {
        sessionId,
        state: stateRef.current,
        dispatch: dispatchRef.current,
        getHandle: getTerminalHandle,
      });
      return room;
    };

    const markEnded = (): void => {
      setExited(true);
      dispatchRef.current({ type: "SET_AGENT_STATUS", id: sessionId, status: "idle" });
    };
    const writeEndLine = (exitCode: number): void => {
      if (v.endLineWritten) return;
      v.endLineWritten = true;
      feed.push(endLine(exitCode)); // after the output still on its way
    };
    const onStatus = (running: boolean, exitCode: number | null): void => {
      if (!run.alive || running) return;
      markEnded();
      // The backend's closing status carries no code; the line then comes from the exit event.
      if (typeof exitCode === "number") writeEndLine(exitCode);
    };
    const onExit = (exitCode: number): void => {
      if (!run.alive) return;
      markEnded();
      if (typeof exitCode === "number") writeEndLine(exitCode);
    };
    const onCwd = (path: string): void => {
      if (!run.alive) return;
      // A resumed session whose folder is gone runs in the home folder instead; the tab says so rather than
      // leave the user to find out from the tool's first file operation.
      const asked = propsRef.current.resume === undefined ? "" : (propsRef.current.folderPath ?? "");
      if (asked !== "" && path !== asked) {
        term.write(noticeLine(tRef.current("session.folder_missing", { folder: asked, cwd: path })));
      }
      if (sessionOfTab(sessionId, stateRef.current.activeTerminalId)) {
        dispatchRef.current({ type: "SET_FOLDER", path });
      }
    };

    const connectInput = (): void => {
      term.onData((data) => {
        if (!run.alive) return;
        wakeCursor();
        backendApi.vadoTerminalInput(sessionId, data).catch(ignore);
        const currentTool = propsRef.current.tool;
        if (toolInfo(currentTool).reportsStatus && /[\r\n]/.test(data)) notifyUserSubmitted(sessionId, currentTool);
      });
      const isMac = isMacPlatform(navigator.platform);
      term.attachCustomKeyEventHandler((event) => {
        const action = keyAction(event, isMac, term.hasSelection());
        if (action === "copy") {
          if (term.hasSelection()) void copyToClipboard(term.getSelection());
          return false;
        }
        if (action === "paste") {
          event.preventDefault();
          pasteFromClipboard();
          return false;
        }
        if (isTypingKey(event)) markUserInput();
        return true;
      });
      term.registerLinkProvider({
        provideLinks(lineNumber, callback) {
          const line = term.buffer.active.getLine(lineNumber - 1);
          if (!line) {
            callback(undefined);
            return;
          }
          const links: ILink[] = findLinks(line.translateToString(true)).map((found) => ({
            range: { start: { x: found.index + 1, y: lineNumber }, end: { x: found.index + found.text.length, y: lineNumber } },
            text: found.text,
            activate: () => {
              backendApi.openUrl(found.text).catch(ignore);
            },
          }));
          callback(links.length > 0 ? links : undefined);
        },
      });
    };

    const startSession = async (): Promise<void> => {
      const p = propsRef.current;
      try {
        const unsubscribe = await subscribeTerminalEvents(sessionId, { onOutput, onStatus, onExit, onCwd });
        if (!run.alive) {
          unsubscribe();
          return;
        }
        run.unsubscribers.push(unsubscribe);
        const cols = term.cols || 80;
        const rows = term.rows || 24;
        try {
          if (p.resume !== undefined) {
            const { savedSessionId, sessionToken } = p.resume;
            await backendApi.vadoTerminalResume(sessionId, savedSessionId, p.tool, sessionToken, cols, rows, p.folderPath ?? "");
          } else {
            await backendApi.vadoTerminalStart(sessionId, p.tool, cols, rows, p.theme, p.lang, p.toolData ?? null, p.folderPath || null);
          }
        } finally {
          if (!run.alive && !mountedViews.has(sessionId)) killQuietly(sessionId);
        }
        await twoFrames();
        if (!run.alive) return;
        try {
          fit.fit();
        } catch {
          // Keeps the grid the session was started with.
        }
        if (term.cols > 0 && term.rows > 0) resizeQuietly(sessionId, term.cols, term.rows);
      } catch (error) {
        console.warn("[VadoTerminal] startPty failed:", error);
        if (!run.alive) return;
        const reason = errorText(error);
        term.write(startFailureLine(reason));
        setStartFailure(reason);
      }
    };

    void fontLoaded.then(() => {
      if (!run.alive || !area.isConnected) return;
      // The theme effect reaches only an open emulator: a theme chosen while the font loaded is taken here.
      term.options.theme = emulatorTheme(propsRef.current);
      term.open(area);
      const rowsElement = area.querySelector<HTMLElement>(".xterm-rows");
      if (rowsElement) {
        rowsElement.style.fontVariantLigatures = "none";
        rowsElement.style.fontFeatureSettings = '"liga" 0, "calt" 0';
      }
      attachRenderer(term);
      try {
        fit.fit();
      } catch {
        // The first resize notification fits again.
      }
      connectInput();
      v.term = term;
      v.fit = fit;
      takeKeyboard(term);
      void startSession();
    });

    return () => {
      run.alive = false;
      if (mountedViews.get(sessionId) === token) mountedViews.delete(sessionId);
      unregisterFocus();
      unexposeForTests();
      observer?.disconnect();
      area.removeEventListener("focusin", wakeCursor);
      blink?.dispose();
      phase.stop();
      feed.dispose();
      term.dispose();
      if (v.term === term) {
        v.term = null;
        v.fit = null;
      }
      for (const unsubscribe of run.unsubscribers) unsubscribe();
      killQuietly(sessionId);
    };
  }, [sessionId]);

  // The handle through which the composer, the task board and the pane relay type into this session.
  useEffect(
    () =>
      registerTerminalHandle(sessionId, {
        paste(text) {
          const term = v.term;
          if (!term) return false;
          const run = v.run;
          pasteIntoEmulator(term, text);
          setTimeout(() => {
            if (run?.alive) backendApi.vadoTerminalInput(sessionId, "\r").catch(ignore);
          }, SUBMIT_DELAY_MS);
          return true;
        },
        cursorScreenPos() {
          const term = v.term;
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

  // Becoming the visible view: fit once the host has laid it out, take the keyboard, tell the backend a new size.
  useEffect(() => {
    if (!isActive) return;
    let second: number | undefined;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        second = undefined;
        const term = v.term;
        if (!v.run?.alive || !term) return;
        try {
          v.fit?.fit();
        } catch {
          // Keeps the previous grid.
        }
        takeKeyboard(term);
        const { cols, rows } = term;
        const last = v.lastSentSize;
        if (cols > 0 && rows > 0 && (last?.cols !== cols || last?.rows !== rows)) {
          v.lastSentSize = { cols, rows };
          resizeQuietly(sessionId, cols, rows);
        }
      });
    });
    return () => {
      cancelAnimationFrame(first);
      if (second !== undefined) cancelAnimationFrame(second);
    };
  }, [isActive, sessionId]);

  useEffect(() => {
    if (v.term) v.term.options.theme = emulatorTheme({ theme, hasBg, tool, termColorScheme });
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
    const onPaste = (): void => markUserInput();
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
    if (agentStatus === statusAtMount.current && v.statusSinceStart === null) return;
    v.statusSinceStart = agentStatus ?? null;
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
        altScreen: v.altScreen,
        tool: propsRef.current.tool,
        quietMs: v.lastOutputAt === null ? null : now - v.lastOutputAt,
        statusSinceStart: v.statusSinceStart,
      });
      if (!fade) return;
      clearInterval(timer);
      clearTimeout(quietTimer);
      v.afterOutput = undefined;
      setSplashFading(true);
    };
    const timer = setInterval(check, SPLASH_CHECK_MS);
    v.afterOutput = () => {
      clearTimeout(quietTimer);
      quietTimer = setTimeout(check, SPLASH_QUIET_MS);
    };
    return () => {
      clearInterval(timer);
      clearTimeout(quietTimer);
      v.afterOutput = undefined;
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
    setMenu({ x: e.clientX, y: e.clientY, hasSelection: v.term?.hasSelection() ?? false });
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
            const selection = v.term?.getSelection() ?? "";
            if (selection !== "") void copyToClipboard(selection);
            setMenu(null);
          }}
          onPaste={() => {
            pasteFromClipboard();
            setMenu(null);
          }}
          onSelectAll={() => {
            v.term?.selectAll();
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
