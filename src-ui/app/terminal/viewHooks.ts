// The parts of a terminal view, one concern per hook. `useEmulator` makes the emulator of one mount and opens it
// once the font is there; every other hook takes that mount in an effect declared after it (React runs a
// component's effects in order, so the mount is there when they run) and listens to the mount's signals: output,
// the session's end, its folder, the user's input, the emulator opening. A remount (strict mode) gets a fresh mount,
// so late callbacks of the old one find it dead.
import { useEffect, useRef, type RefObject } from "react";
import { useLatest } from "../shared/useLatest";
import { Terminal, type ILink } from "@xterm/xterm";
import { FitAddon } from "@xterm/addon-fit";
import { WebglAddon } from "@xterm/addon-webgl";
import { backendApi, copyToClipboard } from "../api/backendApi";
import type { Action, ResumeRequest } from "../shared/store";
import { terminalMayTakeKeyboard } from "../shared/focusRule";
import { isMacPlatform } from "../shared/platform";
import { folderReportActions } from "../shared/paneSession";
import { toolInfo } from "../shared/tools";
import { notifyUserSubmitted } from "../shared/agentStatusTracker";
import { blinkPhase, blinkRest } from "./cursorBlinkRest";
import { OutputFeed } from "./outputFeed";
import { getWorkingPane, registerTerminalFocus, subscribeTerminalEvents } from "../shared/terminalRegistry";
import {
  appendPromptTail,
  chooseRenderer,
  endLine,
  endsWithPasswordPrompt,
  errorText,
  findLinks,
  isTypingKey,
  keyAction,
  noticeLine,
  parseRemoteRecord,
  type RendererChoice,
  savedSshPassword,
  startFailureLine,
  terminalFontFamily,
} from "./terminalRules";
import { buildTerminalTheme } from "./terminalTheme";

const PASSWORD_DELAY_MS = 200;

const ignore = (): void => {};

/** Listeners called in the order they were added. */
class Signal<A extends unknown[]> {
  private readonly listeners: Array<(...args: A) => void> = [];
  on(listener: (...args: A) => void): void {
    this.listeners.push(listener);
  }
  emit(...args: A): void {
    for (const listener of this.listeners) listener(...args);
  }
}

/** One mount of the view: its emulator and what happens to it. */
export interface Mount {
  term: Terminal;
  fit: FitAddon;
  area: HTMLDivElement;
  alive: boolean;
  /** Set once the emulator is open in the page; before that its grid is only the default 80x24. */
  opened: boolean;
  /** The emulator takes output through here; a promise answers while it is behind. */
  take: (data: string) => Promise<void> | undefined;
  readonly onOpen: Signal<[]>;
  readonly onOutput: Signal<[string]>;
  /** The session ended, with its exit code when one is known. */
  readonly onEnd: Signal<[number | null]>;
  readonly onCwd: Signal<[string]>;
  /** Something went to the session: a key, a paste, the emulator's own replies. */
  readonly onInput: Signal<[]>;
}

/** What the view's parts share across mounts: the current mount and what the user did in this view. */
export interface ViewParts {
  mount: Mount | null;
  userTyped: boolean;
}

/** The open emulator of the current mount, or null while there is none. */
export function openTerm(view: ViewParts): Terminal | null {
  const mount = view.mount;
  return mount !== null && mount.alive && mount.opened ? mount.term : null;
}

/** Anything the user sends counts, whichever way it goes: keys, the menu, the clipboard keys, the handle. */
export function markUserInput(view: ViewParts): void {
  view.userTyped = true;
}

export function useViewParts(): ViewParts {
  return useRef<ViewParts>({ mount: null, userTyped: false }).current;
}

/** The props the parts read when they need them (a start, a folder report), not when they change. */
export interface SessionProps {
  sessionId: string;
  tool: string;
  theme: string;
  lang: string;
  toolData?: string;
  folderPath?: string | null;
  hasBg?: boolean;
  termColorScheme?: string;
  resume?: ResumeRequest;
}

export function emulatorTheme(p: Pick<SessionProps, "theme" | "hasBg" | "tool" | "termColorScheme">) {
  return buildTerminalTheme(p.theme, p.hasBg ?? false, toolInfo(p.tool).ownCursor === true, p.termColorScheme ?? "");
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
 * Gives the emulator the keyboard when the page's focus rule lets a terminal take it: a view that starts or becomes
 * the working pane while a task title is being typed, or while the user is on a control reached with Tab (a pane's
 * close badge, which makes its pane the working one), must leave the keys where they are.
 */
export function takeKeyboard(term: Terminal): void {
  if (terminalMayTakeKeyboard()) term.focus();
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

function fitQuietly(fit: FitAddon): void {
  try {
    fit.fit();
  } catch {
    // A failed fit keeps the previous grid.
  }
}

function resizeQuietly(sessionId: string, cols: number, rows: number): void {
  backendApi.vadoTerminalResize(sessionId, cols, rows).catch(ignore);
}

/** Makes the mount's emulator with the props of the moment, opens it once the terminal font is loaded. */
export function useEmulator(
  view: ViewParts,
  sessionId: string,
  areaRef: RefObject<HTMLDivElement | null>,
  props: RefObject<SessionProps>,
) {
  useEffect(() => {
    const area = areaRef.current;
    if (!area || view.mount) return;
    const initial = props.current;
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
      cursorBlink: toolInfo(initial.tool).ownCursor !== true,
      scrollback: 5000,
      theme: emulatorTheme(initial),
    });
    const fit = new FitAddon();
    term.loadAddon(fit);
    const mount: Mount = {
      term,
      fit,
      area,
      alive: true,
      opened: false,
      take: () => undefined,
      onOpen: new Signal(),
      onOutput: new Signal(),
      onEnd: new Signal(),
      onCwd: new Signal(),
      onInput: new Signal(),
    };
    view.mount = mount;
    const unregisterFocus = registerTerminalFocus(sessionId, () => {
      const open = openTerm(view);
      if (open) takeKeyboard(open);
    });
    const unexposeForTests = exposeForAutomation(sessionId, term);

    void loadTerminalFont().then(() => {
      if (!mount.alive || !area.isConnected) return;
      // The theme effect reaches only an open emulator: a theme chosen while the font loaded is taken here.
      term.options.theme = emulatorTheme(props.current);
      term.open(area);
      const rowsElement = area.querySelector<HTMLElement>(".xterm-rows");
      if (rowsElement) {
        rowsElement.style.fontVariantLigatures = "none";
        rowsElement.style.fontFeatureSettings = '"liga" 0, "calt" 0';
      }
      attachRenderer(term);
      fitQuietly(fit);
      mount.opened = true;
      mount.onOpen.emit();
      takeKeyboard(term);
    });

    return () => {
      mount.alive = false;
      if (view.mount === mount) view.mount = null;
      unregisterFocus();
      unexposeForTests();
      term.dispose();
    };
  }, [sessionId]);
}

/**
 * A tool that draws its own cursor keeps the emulator's still; every other tool's cursor blinks, and rests once
 * nothing happens (no output, key or focus) for a while.
 */
export function useCursorBlink(view: ViewParts, sessionId: string, ownCursor: boolean) {
  useEffect(() => {
    const mount = view.mount;
    if (!mount || ownCursor) return;
    const { term, area } = mount;
    const phase = blinkPhase(area);
    const blink = blinkRest((on) => {
      term.options.cursorBlink = on;
      if (on) phase.start();
      else phase.stop();
    });
    phase.start();
    const wake = (): void => {
      if (mount.alive) blink.wake();
    };
    area.addEventListener("focusin", wake);
    mount.onOutput.on(wake);
    mount.onInput.on(wake);
    return () => {
      area.removeEventListener("focusin", wake);
      blink.dispose();
      phase.stop();
    };
  }, [sessionId]);
}

/**
 * The grid follows the view's box, and the backend's follows the grid: on every resize of the box, and when the view
 * becomes the visible one (once the host laid it out), but then only when the grid differs from the last sent.
 */
export function useFitToBox(view: ViewParts, sessionId: string, isActive: boolean) {
  const lastSentSize = useRef<{ cols: number; rows: number } | null>(null);
  useEffect(() => {
    const mount = view.mount;
    if (!mount || typeof ResizeObserver === "undefined") return;
    const { term, fit } = mount;
    const observer = new ResizeObserver((entries) => {
      const box = entries[0]?.contentRect;
      if (!box || box.width < 10 || box.height < 10) return;
      if (!mount.alive || !mount.opened) return;
      fitQuietly(fit);
      if (term.cols > 0 && term.rows > 0) resizeQuietly(sessionId, term.cols, term.rows);
    });
    observer.observe(mount.area);
    return () => observer.disconnect();
  }, [sessionId]);

  useEffect(() => {
    if (!isActive) return;
    let second: number | undefined;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        second = undefined;
        const term = openTerm(view);
        if (!term) return;
        fitQuietly(view.mount!.fit);
        takeKeyboard(term);
        const { cols, rows } = term;
        const last = lastSentSize.current;
        if (cols > 0 && rows > 0 && (last?.cols !== cols || last?.rows !== rows)) {
          lastSentSize.current = { cols, rows };
          resizeQuietly(sessionId, cols, rows);
        }
      });
    });
    return () => {
      cancelAnimationFrame(first);
      if (second !== undefined) cancelAnimationFrame(second);
    };
  }, [isActive, sessionId]);
}

/**
 * Output reaches the emulator through a feed that holds back what it has not parsed yet: the promise it answers
 * while behind is the back-pressure the backend waits on.
 */
export function useOutputFeed(view: ViewParts, sessionId: string) {
  useEffect(() => {
    const mount = view.mount;
    if (!mount) return;
    const feed = new OutputFeed((chunk, parsed) => mount.term.write(chunk, parsed));
    mount.take = (data) => feed.push(data);
    return () => feed.dispose();
  }, [sessionId]);
}

/**
 * A remote record with a saved password: the first password prompt of the session gets it, unless the user typed
 * anything first (whatever they typed is theirs to finish; the password must not be mixed into it).
 */
export function useSavedPassword(view: ViewParts, sessionId: string, props: RefObject<SessionProps>) {
  useEffect(() => {
    const mount = view.mount;
    if (!mount) return;
    const { tool, toolData } = props.current;
    const password = savedSshPassword(tool, parseRemoteRecord(tool, toolData));
    if (password === undefined) return;
    let typed = false;
    let promptTail = "";
    mount.onOutput.on((data) => {
      if (typed || view.userTyped) return;
      promptTail = appendPromptTail(promptTail, data);
      if (!endsWithPasswordPrompt(promptTail)) return;
      typed = true;
      promptTail = "";
      setTimeout(() => {
        if (!mount.alive || view.userTyped) return;
        backendApi.vadoTerminalRawWrite(sessionId, `${password}\r`).catch(ignore);
      }, PASSWORD_DELAY_MS);
    });
  }, [sessionId]);
}

/** The end of the session: the caller's `ended`, and the exit line after the output still on its way. */
export function useSessionEnd(view: ViewParts, sessionId: string, ended: () => void) {
  const endedRef = useLatest(ended);
  useEffect(() => {
    const mount = view.mount;
    if (!mount) return;
    let lineWritten = false;
    mount.onEnd.on((exitCode) => {
      endedRef.current();
      // The backend's closing status carries no code; the line then comes from the exit event.
      if (exitCode === null || lineWritten) return;
      lineWritten = true;
      void mount.take(endLine(exitCode));
    });
  }, [sessionId]);
}

export interface FolderReport {
  /** Changes the tab or pane whose session reported the folder (`folderReportActions`). */
  dispatch: (action: Action) => void;
  /** The notice for a resumed session that runs in `cwd` because `asked` is gone. */
  missing: (asked: string, cwd: string) => string;
}

/**
 * The session's folder as the backend reports it lands on its own tab or pane, shown or not (`folderReportActions`);
 * a resumed session whose folder is gone says so, rather than leave the user to find out from the tool's first file
 * operation.
 */
export function useFolderReport(
  view: ViewParts,
  sessionId: string,
  props: RefObject<SessionProps>,
  report: RefObject<FolderReport>,
) {
  useEffect(() => {
    const mount = view.mount;
    if (!mount) return;
    mount.onCwd.on((path) => {
      const asked = props.current.resume === undefined ? "" : (props.current.folderPath ?? "");
      if (asked !== "" && path !== asked) mount.term.write(noticeLine(report.current.missing(asked, path)));
      for (const action of folderReportActions(sessionId, path, getWorkingPane)) report.current.dispatch(action);
    });
  }, [sessionId]);
}

/** Keys and pastes to the session, the clipboard keys, and links in the text that open in the browser. */
export function useInputAndLinks(
  view: ViewParts,
  sessionId: string,
  props: RefObject<SessionProps>,
  pasteFromClipboard: RefObject<() => void>,
) {
  useEffect(() => {
    const mount = view.mount;
    if (!mount) return;
    const { term } = mount;
    mount.onOpen.on(() => {
      term.onData((data) => {
        if (!mount.alive) return;
        mount.onInput.emit();
        backendApi.vadoTerminalInput(sessionId, data).catch(ignore);
        const tool = props.current.tool;
        if (toolInfo(tool).reportsStatus && /[\r\n]/.test(data)) notifyUserSubmitted(sessionId, tool);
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
          pasteFromClipboard.current();
          return false;
        }
        if (isTypingKey(event)) markUserInput(view);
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
    });
  }, [sessionId]);
}

function killQuietly(sessionId: string): void {
  backendApi.vadoTerminalKill(sessionId).catch(ignore);
}

function twoFrames(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}

// One token per mounted view, by session id. A view that unmounts while its start command is still on its way
// kills again once the command has settled (the first kill may have reached the backend before the session
// existed), but only when no newer view has taken the same id over.
const mountedViews = new Map<string, symbol>();

/**
 * Once the emulator is open: listens to the session's events, then starts the tool (or resumes a saved session) at
 * the emulator's grid and sends the grid it fits after the first frames. Unmounting ends the session.
 */
export function useSessionStart(
  view: ViewParts,
  sessionId: string,
  props: RefObject<SessionProps>,
  failed: (reason: string) => void,
) {
  const failedRef = useLatest(failed);
  useEffect(() => {
    const mount = view.mount;
    if (!mount) return;
    const token = Symbol(sessionId);
    mountedViews.set(sessionId, token);
    const unsubscribers: Array<() => void> = [];
    const { term, fit } = mount;

    const start = async (): Promise<void> => {
      const p = props.current;
      try {
        const unsubscribe = await subscribeTerminalEvents(sessionId, {
          onOutput: (data) => {
            if (!mount.alive) return undefined;
            const room = mount.take(data);
            mount.onOutput.emit(data);
            return room;
          },
          onStatus: (running, exitCode) => {
            if (mount.alive && !running) mount.onEnd.emit(typeof exitCode === "number" ? exitCode : null);
          },
          onExit: (exitCode) => {
            if (mount.alive) mount.onEnd.emit(typeof exitCode === "number" ? exitCode : null);
          },
          onCwd: (path) => {
            if (mount.alive) mount.onCwd.emit(path);
          },
        });
        if (!mount.alive) {
          unsubscribe();
          return;
        }
        unsubscribers.push(unsubscribe);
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
          if (!mount.alive && !mountedViews.has(sessionId)) killQuietly(sessionId);
        }
        await twoFrames();
        if (!mount.alive) return;
        fitQuietly(fit);
        if (term.cols > 0 && term.rows > 0) resizeQuietly(sessionId, term.cols, term.rows);
      } catch (error) {
        console.warn("[VadoTerminal] startPty failed:", error);
        if (!mount.alive) return;
        const reason = errorText(error);
        term.write(startFailureLine(reason));
        failedRef.current(reason);
      }
    };
    mount.onOpen.on(() => void start());

    return () => {
      if (mountedViews.get(sessionId) === token) mountedViews.delete(sessionId);
      for (const unsubscribe of unsubscribers) unsubscribe();
      killQuietly(sessionId);
    };
  }, [sessionId]);
}
