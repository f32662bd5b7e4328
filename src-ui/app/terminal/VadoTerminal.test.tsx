import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeAnswer } from "../testing/fakeShell";
import { installFakeShell, removeFakeShell, type FakeShell } from "../testing/fakeShell";
import { FakeTerminal, fitTo } from "../testing/fakeXterm";
import { fakeStore } from "../testing/storeStandIn";
import { getTerminalHandle } from "../shared/terminalRegistry";
import { watchMapsFor } from "../testing/mapsHolding";
import { CURSOR_BLINK_HALF_MS, CURSOR_BLINK_REST_MS } from "./cursorBlinkRest";
import { VadoTerminal, type VadoTerminalProps } from "./VadoTerminal";
import { buildTerminalTheme } from "./terminalTheme";
import { notifyUserSubmitted } from "../shared/agentStatusTracker";

vi.mock("@xterm/xterm", async () => ({ Terminal: (await import("../testing/fakeXterm")).FakeTerminal }));
vi.mock("@xterm/addon-fit", async () => ({ FitAddon: (await import("../testing/fakeXterm")).FakeFitAddon }));
vi.mock("@xterm/addon-webgl", async () => ({ WebglAddon: (await import("../testing/fakeXterm")).FakeWebglAddon }));
vi.mock("../shared/store", () => import("../testing/storeStandIn"));
vi.mock("../i18n/useTranslate", () => import("../testing/translateStandIn"));
vi.mock("../shared/agentStatusTracker", () => ({ notifyUserSubmitted: vi.fn() }));

const E = "\x1b";

// One shell for the whole file: the event listeners are installed once per page, as in the application.
const answers: Record<string, FakeAnswer> = {};
let shell: FakeShell;
let clipboard = "";
beforeAll(() => {
  shell = installFakeShell(answers);
});
afterAll(() => removeFakeShell());

class FakeResizeObserver {
  static instances: FakeResizeObserver[] = [];
  disconnected = false;
  constructor(private readonly callback: ResizeObserverCallback) {
    FakeResizeObserver.instances.push(this);
  }
  observe(): void {}
  disconnect(): void {
    this.disconnected = true;
  }
  notify(width: number, height: number): void {
    this.callback([{ contentRect: { width, height } } as ResizeObserverEntry], this as unknown as ResizeObserver);
  }
}

let nextId = 0;
let sessionId = "";
beforeEach(() => {
  vi.useFakeTimers();
  nextId += 1;
  sessionId = `tab-${nextId}`;
  fakeStore.state = { activeTerminalId: sessionId, terminals: [], wallpaperDim: 30 };
  fakeStore.dispatch.mockClear();
  vi.mocked(notifyUserSubmitted).mockClear();
  for (const key of Object.keys(answers)) delete answers[key];
  for (const command of [
    "vado_terminal_start",
    "vado_terminal_input",
    "vado_terminal_raw_write",
    "vado_terminal_resize",
    "vado_terminal_kill",
    "open_url",
    "plugin:clipboard-manager|write_text",
  ]) {
    answers[command] = () => null;
  }
  clipboard = "";
  answers["plugin:clipboard-manager|read_text"] = () => clipboard;
  shell.invoke.mockClear();
  FakeTerminal.instances = [];
  FakeResizeObserver.instances = [];
  fitTo.cols = 100;
  fitTo.rows = 30;
  vi.stubGlobal("ResizeObserver", FakeResizeObserver);
  // jsdom has no WebGL: the probe takes the DOM renderer.
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockReturnValue(null);
  vi.spyOn(console, "info").mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

function props(over: Partial<VadoTerminalProps> = {}): VadoTerminalProps {
  return { sessionId, tool: "claude", theme: "dark", lang: "en", isActive: false, folderPath: "/work", ...over };
}

// In steps, each its own act: React renders, and starts the timers of its effects, between them as in a browser.
async function advance(ms: number): Promise<void> {
  let left = ms;
  do {
    const step = Math.min(left, 50);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(step);
    });
    left -= step;
  } while (left > 0);
}

/** Mounts a view and lets it open its emulator and start its session (two animation frames included). */
async function mountStarted(over: Partial<VadoTerminalProps> = {}) {
  const view = render(<VadoTerminal {...props(over)} />);
  await advance(50);
  return { view, term: FakeTerminal.latest() };
}

function calls(command: string): unknown[] {
  return shell.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
}
function commandNames(): string[] {
  return shell.invoke.mock.calls.map(([name]) => name).filter((n) => n.startsWith("vado_terminal_"));
}
function emit(event: string, payload: object): void {
  act(() => shell.emit(event, { id: sessionId, ...payload }));
}

describe("session life", () => {
  it("starts with the fitted grid, resizes after two frames, kills on unmount", async () => {
    const { view, term } = await mountStarted({ tool: "codex", theme: "mint", lang: "de", toolData: "x" });
    expect(calls("vado_terminal_start")).toEqual([
      { sessionId, tool: "codex", toolData: "x", cols: 100, rows: 30, themeMode: "mint", locale: "de", cwd: "/work" },
    ]);
    expect(calls("vado_terminal_resize")).toEqual([{ sessionId, cols: 100, rows: 30 }]);
    view.unmount();
    expect(commandNames()).toEqual(["vado_terminal_start", "vado_terminal_resize", "vado_terminal_kill"]);
    expect(calls("vado_terminal_kill")).toEqual([{ sessionId }]);
    expect(term.disposed).toBe(true);
    expect(FakeResizeObserver.instances[0]!.disconnected).toBe(true);
  });

  it("a tab that resumes a saved session resumes it with its own fitted grid and never starts a fresh one", async () => {
    answers.vado_terminal_resume = () => null;
    const { view } = await mountStarted({ tool: "claude", resume: { savedSessionId: "claude-abc", sessionToken: "abc" } });
    expect(calls("vado_terminal_resume")).toEqual([
      { sessionId, savedSessionId: "claude-abc", tool: "claude", sessionToken: "abc", cols: 100, rows: 30, cwd: "/work" },
    ]);
    view.unmount();
    expect(commandNames()).toEqual(["vado_terminal_resume", "vado_terminal_resize", "vado_terminal_kill"]);
  });

  it.each([
    { case: "a resumed session whose folder is gone", resume: true, cwd: "/home/me", note: true },
    { case: "a resumed session in its folder", resume: true, cwd: "/work", note: false },
    { case: "a fresh start", resume: false, cwd: "/home/me", note: false },
  ])("$case: the tab says where it runs when that is not the session's folder: $note", async ({ resume, cwd, note }) => {
    answers.vado_terminal_resume = () => null;
    const { term } = await mountStarted(resume ? { resume: { savedSessionId: "claude-abc", sessionToken: "abc" } } : {});
    emit("vado-terminal-cwd", { cwd });
    expect(term.written).toEqual(
      note ? [`${E}[33m[The session's folder /work no longer exists; it continues in /home/me]${E}[0m\r\n`] : [],
    );
  });

  it("unmounted while its font loads: never starts, still kills", async () => {
    let releaseFont: () => void = () => {};
    Object.defineProperty(document, "fonts", {
      configurable: true,
      value: { load: () => new Promise<void>((resolve) => (releaseFont = resolve)) },
    });
    try {
      const view = render(<VadoTerminal {...props()} />);
      await advance(50);
      view.unmount();
      releaseFont();
      await advance(50);
      expect(commandNames()).toEqual(["vado_terminal_kill"]);
    } finally {
      delete (document as { fonts?: unknown }).fonts;
    }
  });

  it("unmounted while the start command is on its way: kills again once it has settled", async () => {
    let finishStart: (v: null) => void = () => {};
    answers.vado_terminal_start = () => new Promise((resolve) => (finishStart = resolve));
    const view = render(<VadoTerminal {...props()} />);
    await advance(10);
    view.unmount();
    finishStart(null);
    await advance(50);
    expect(commandNames()).toEqual(["vado_terminal_start", "vado_terminal_kill", "vado_terminal_kill"]);
  });

  // A closed tab whose view left its emulator undisposed, or its callbacks and handle in the page-wide maps, kept
  // its whole screen and scroll-back for the life of the page: the web process grew with every tab opened and closed.
  it.each([
    { case: "after its session started", moment: "started" },
    { case: "while its font loads", moment: "font" },
    { case: "while its start command is on its way", moment: "starting" },
  ] as const)("closed $case, the view leaves nothing behind", async ({ moment }) => {
    let releaseFont: () => void = () => {};
    let finishStart: (v: null) => void = () => {};
    if (moment === "font") {
      Object.defineProperty(document, "fonts", {
        configurable: true,
        value: { load: () => new Promise<void>((resolve) => (releaseFont = resolve)) },
      });
    }
    if (moment === "starting") answers.vado_terminal_start = () => new Promise((resolve) => (finishStart = resolve));
    const maps = watchMapsFor(sessionId);
    try {
      const view = render(<VadoTerminal {...props({ tool: "codex" })} />);
      await advance(moment === "started" ? 50 : 10);
      expect(maps.holding()).toBeGreaterThan(0);
      view.unmount();
      releaseFont();
      finishStart(null);
      await advance(50);
      expect(maps.holding()).toBe(0);
      expect(FakeTerminal.instances.map((t) => t.disposed)).toEqual([true]);
      expect(FakeResizeObserver.instances.map((o) => o.disconnected)).toEqual([true]);
      // Output still on its way for the closed session reaches no emulator.
      emit("vado-terminal-output", { data: "late" });
      expect(FakeTerminal.latest().written).not.toContain("late");
    } finally {
      maps.stop();
      delete (document as { fonts?: unknown }).fonts;
    }
  });

  // Each view probed WebGL with a context of its own, which stayed until the garbage collector came by.
  it("views probe the graphics once for the page", async () => {
    const probes = vi.mocked(HTMLCanvasElement.prototype.getContext).mock.calls.length;
    for (let i = 0; i < 3; i++) (await mountStarted({ sessionId: `${sessionId}-${i}` })).view.unmount();
    expect(vi.mocked(HTMLCanvasElement.prototype.getContext).mock.calls.length - probes).toBeLessThanOrEqual(1);
  });

  it.each([
    { case: "a start", command: "vado_terminal_start", reason: "Failed to spawn PTY: no such file", resume: undefined },
    // A saved session of a tool that cannot be resumed, the resume asked for from the history.
    {
      case: "a resume",
      command: "vado_terminal_resume",
      reason: "Unknown tool: codex",
      resume: { savedSessionId: "codex_native_abc", sessionToken: "abc" },
    },
  ] as const)("$case that fails writes the red line and, after the splash, says why it could not connect", async ({
    command,
    reason,
    resume,
  }) => {
    answers[command] = () => {
      throw reason;
    };
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const { term } = await mountStarted({ tool: "codex", resume });
    expect(warn).toHaveBeenCalledWith("[VadoTerminal] startPty failed:", reason);
    expect(term.written).toEqual([`${E}[31mFailed to start terminal: ${reason}${E}[0m\r\n`]);
    expect(calls("vado_terminal_resize")).toEqual([]);
    expect(document.querySelector(".vado-launch-failed")).toBeNull();
    await advance(800 + 150 + 600);
    expect(document.querySelector(".vado-loading-splash")).toBeNull();
    const failed = document.querySelector(".vado-launch-failed")!;
    expect(failed.querySelector(".launch-failed-hint")!.textContent).toBe("Could not connect to backend");
    // The emulator's red line lies under this view: the view itself has to say why.
    expect(failed.querySelector(".launch-failed-reason")!.textContent).toBe(`Failed to start terminal: ${reason}`);
  });
});

describe("end of the session", () => {
  const green = `\r\n${E}[32m[Process exited normally]${E}[0m\r\n`;
  const red3 = `\r\n${E}[31m[Process exited with code 3]${E}[0m\r\n`;
  it.each([
    { name: "exit 0 then closing status", events: [["exit", 0], ["status", null]], lines: [green] },
    { name: "exit 3", events: [["exit", 3]], lines: [red3] },
    { name: "closing status then exit 3", events: [["status", null], ["exit", 3]], lines: [red3] },
    { name: "status with a code, then exit", events: [["status", 3], ["exit", 0]], lines: [red3] },
    { name: "running status", events: [["running", null]], lines: [] },
  ] as const)("$name", async ({ events, lines }) => {
    const { term } = await mountStarted();
    for (const [kind, code] of events) {
      if (kind === "exit") emit("vado-terminal-exit", { exit_code: code });
      else emit("vado-terminal-status", { running: kind === "running", exit_code: code });
    }
    expect(term.written).toEqual(lines);
    const idle = fakeStore.dispatch.mock.calls.filter(([a]) => a.type === "SET_AGENT_STATUS");
    if (lines.length > 0) expect(idle[0]).toEqual([{ type: "SET_AGENT_STATUS", id: sessionId, status: "idle" }]);
    else expect(idle).toEqual([]);
  });

  it.each([
    { name: "after output: the banner, not the launch-failed view", output: true, banner: true, failed: false },
    { name: "before any output: the launch-failed view", output: false, banner: false, failed: true },
  ])("$name", async ({ output, banner, failed }) => {
    await mountStarted({ tool: "gemini" });
    if (output) emit("vado-terminal-output", { data: "hello\r\n" });
    emit("vado-terminal-exit", { exit_code: 1 });
    await advance(800 + 150 + 600);
    expect(document.querySelector(".vado-process-exited-banner") !== null).toBe(banner);
    expect(document.querySelector(".vado-launch-failed") !== null).toBe(failed);
    // The banner's view moves the text down out from under it.
    expect(document.querySelector(".vado-terminal")!.classList.contains("has-exit-banner")).toBe(banner);
    if (failed) {
      expect(screen.getByText("Process exited unexpectedly")).toBeTruthy();
      expect(screen.getByText("Gemini CLI")).toBeTruthy();
      expect(document.querySelector(".launch-failed-reason")).toBeNull();
    }
  });
});

describe("wallpaper", () => {
  const layer = () => document.querySelector(".vado-terminal-bg .wallpaper-layer");
  const scrim = () => document.querySelector<HTMLElement>(".vado-terminal-scrim");

  // The fault: a single tab drew the bare picture, so the dimming the user set did nothing there.
  it.each([
    { bgType: "image", media: "img" },
    { bgType: "video", media: "video" },
  ])("a tab's own $bgType lies under the dimming layer", async ({ bgType, media }) => {
    await mountStarted({ hasBg: true, bgUrl: "/wallpapers/default.png", bgType });
    expect(layer()!.querySelector(`${media}.wallpaper-media`)!.getAttribute("src")).toBe("/wallpapers/default.png");
    expect(layer()!.querySelector(".wallpaper-dim")).not.toBeNull();
    expect(document.querySelector<HTMLElement>(".vado-terminal")!.style.background).toBe("transparent");
  });

  it.each([
    // The fault: the light theme's dark text lay bare on the default (dark) picture.
    { name: "light theme over a tab's picture", theme: "light", bgUrl: "/w.png", dim: 30, veil: "0.6", colour: "rgb(250, 250, 247)" },
    { name: "dark theme in a grid pane over the grid's picture", theme: "dark", bgUrl: "", dim: 30, veil: "0.51", colour: "rgb(26, 25, 23)" },
  ])("$name: a veil of the theme's background under the text", async ({ theme, bgUrl, dim, veil, colour }) => {
    fakeStore.state.wallpaperDim = dim;
    await mountStarted({ theme, hasBg: true, bgUrl, bgType: "image" });
    expect([scrim()!.style.opacity, scrim()!.style.background]).toEqual([veil, colour]);
    expect(layer() !== null).toBe(bgUrl !== "");
  });

  it.each([
    { name: "no wallpaper", hasBg: false, dim: 30 },
    { name: "dimming strong enough on its own", hasBg: true, dim: 80 },
  ])("no veil with $name", async ({ hasBg, dim }) => {
    fakeStore.state.wallpaperDim = dim;
    await mountStarted({ theme: "dark", hasBg, bgUrl: hasBg ? "/w.png" : "", bgType: "image" });
    expect(scrim()).toBeNull();
    expect(layer() !== null).toBe(hasBg);
  });
});

describe("theme", () => {
  // The fault: the theme effect skipped while the emulator was not open yet, and the emulator kept the theme it was
  // made with, so a theme chosen while the terminal's font loaded never reached it.
  it.each([
    { moment: "before the emulator exists", fontPending: true },
    { moment: "after the emulator opened", fontPending: false },
  ])("a theme chosen $moment reaches the emulator", async ({ fontPending }) => {
    let releaseFont: () => void = () => {};
    if (fontPending) {
      Object.defineProperty(document, "fonts", {
        configurable: true,
        value: { load: () => new Promise<void>((resolve) => (releaseFont = resolve)) },
      });
    }
    try {
      const view = render(<VadoTerminal {...props({ tool: "codex", theme: "dark" })} />);
      await advance(50);
      expect(FakeTerminal.latest().element !== undefined).toBe(!fontPending);
      view.rerender(<VadoTerminal {...props({ tool: "codex", theme: "light", termColorScheme: "green" })} />);
      releaseFont();
      await advance(50);
      const term = FakeTerminal.latest();
      expect(term.element).toBeDefined();
      expect(term.options.theme).toEqual(buildTerminalTheme("light", false, false, "green"));
    } finally {
      delete (document as { fonts?: unknown }).fonts;
    }
  });
});

describe("saved ssh password", () => {
  type Step = ["out", string] | ["type", string] | ["wait", number] | ["unmount"];
  const ssh = JSON.stringify({ protocol: "ssh", host: "h", username: "u", password: "s3cret" });
  it.each<{ name: string; toolData?: string; steps: Step[]; typed: number }>([
    { name: "typed 200 ms after the prompt", steps: [["out", "u@h's password: "], ["wait", 199]], typed: 0 },
    { name: "typed once the 200 ms are over", steps: [["out", "u@h's password: "], ["wait", 200]], typed: 1 },
    { name: "upper-case prompt", steps: [["out", "Password:\r\n"], ["wait", 250]], typed: 1 },
    { name: "a second prompt is not answered", steps: [["out", "Password: "], ["wait", 250], ["out", "\r\nPassword: "], ["wait", 250]], typed: 1 },
    { name: "prompt split across two blocks", steps: [["out", "u@h's pass"], ["out", "word: "], ["wait", 250]], typed: 1 },
    { name: "output that only mentions it", steps: [["out", "Your password: expires in 3 days\r\n$ "], ["wait", 250]], typed: 0 },
    { name: "the user typed first", steps: [["type", "y"], ["out", "Password: "], ["wait", 250]], typed: 0 },
    { name: "the user types during the delay", steps: [["out", "Password: "], ["type", "p"], ["wait", 250]], typed: 0 },
    { name: "unmounted during the delay", steps: [["out", "Password: "], ["unmount"], ["wait", 250]], typed: 0 },
    {
      name: "another protocol",
      toolData: JSON.stringify({ protocol: "telnet", password: "s3cret" }),
      steps: [["out", "Password: "], ["wait", 250]],
      typed: 0,
    },
  ])("$name", async ({ toolData = ssh, steps, typed }) => {
    const { view, term } = await mountStarted({ tool: "remote", toolData });
    for (const step of steps) {
      if (step[0] === "out") emit("vado-terminal-output", { data: step[1] });
      else if (step[0] === "type") act(() => void term.press({ key: step[1], code: `Key${step[1].toUpperCase()}` }));
      else if (step[0] === "wait") await advance(step[1]);
      else view.unmount();
    }
    expect(calls("vado_terminal_raw_write")).toEqual(Array(typed).fill({ sessionId, data: "s3cret\r" }));
    expect(term.written.join("")).not.toContain("s3cret");
  });
});

describe("keys, clipboard and links", () => {
  it("Ctrl+C with a selection copies and sends nothing; without one the emulator sends the interrupt", async () => {
    const { term } = await mountStarted();
    term.selection = "picked";
    expect(term.press({ key: "c", code: "KeyC", ctrlKey: true }).passed).toBe(false);
    await advance(0);
    expect(calls("plugin:clipboard-manager|write_text")).toEqual([{ text: "picked" }]);
    expect(calls("vado_terminal_input")).toEqual([]);
    term.selection = "";
    expect(term.press({ key: "c", code: "KeyC", ctrlKey: true }).passed).toBe(true);
    term.type("\x03");
    expect(calls("vado_terminal_input")).toEqual([{ sessionId, data: "\x03" }]);
  });

  it("Ctrl+V pastes the clipboard newline-normalised through the emulator", async () => {
    const { term } = await mountStarted({ tool: "terminal" });
    clipboard = "a\r\nb\rc";
    const { passed, event } = term.press({ key: "v", code: "KeyV", ctrlKey: true });
    expect(passed).toBe(false);
    expect(event.defaultPrevented).toBe(true);
    await advance(0);
    expect(term.pasted).toEqual(["a\nb\nc"]);
    expect(calls("vado_terminal_input")).toEqual([{ sessionId, data: "a\rb\rc" }]);
  });

  it("an empty clipboard pastes nothing", async () => {
    const { term } = await mountStarted();
    term.press({ key: "v", code: "KeyV", ctrlKey: true });
    await advance(0);
    expect(term.pasted).toEqual([]);
  });

  it("Enter in a claude tab shows it as working; in other tools it does not", async () => {
    const { term } = await mountStarted({ tool: "claude" });
    term.type("hi");
    expect(notifyUserSubmitted).not.toHaveBeenCalled();
    term.type("\r");
    expect(notifyUserSubmitted).toHaveBeenCalledExactlyOnceWith(sessionId, "claude");
  });

  it.each([
    ["see https://example.com/a.", "https://example.com/a", { start: { x: 5, y: 1 }, end: { x: 25, y: 1 } }],
    ["at file:///src/a\\b.ts, ok", "file:///src/a\\b.ts", { start: { x: 4, y: 1 }, end: { x: 21, y: 1 } }],
  ])("a link in %j opens %s", async (line, url, range) => {
    const { term } = await mountStarted();
    const [link, ...rest] = term.links(line);
    expect(rest).toEqual([]);
    expect(link!.range).toEqual(range);
    link!.activate(new MouseEvent("click"), link!.text);
    await advance(0);
    expect(calls("open_url")).toEqual([{ url }]);
  });
});

describe("cursor blink", () => {
  // The blink repainted the window twice a second for as long as the tab stayed open, whatever happened in it.
  it("a shell's cursor blinks after a key, output or focus and rests once nothing happens for the time-out", async () => {
    const { term } = await mountStarted({ tool: "shell" });
    const area = term.element!.parentElement!;
    const blinking = () => term.options.cursorBlink;
    expect(blinking()).toBe(true);
    await advance(CURSOR_BLINK_HALF_MS);
    expect(area.classList.contains("cursor-off"), "dark half of the blink").toBe(true);
    await advance(CURSOR_BLINK_REST_MS - CURSOR_BLINK_HALF_MS);
    expect(blinking()).toBe(false);
    await advance(3 * CURSOR_BLINK_HALF_MS);
    expect(area.classList.contains("cursor-off"), "at rest the cursor stays lit").toBe(false);
    const wakers: Array<[string, () => void]> = [
      ["output", () => emit("vado-terminal-output", { data: "$ " })],
      ["a key", () => term.type("l")],
      ["focus", () => term.element!.dispatchEvent(new FocusEvent("focusin", { bubbles: true }))],
    ];
    for (const [what, wake] of wakers) {
      wake();
      expect(blinking(), what).toBe(true);
      await advance(CURSOR_BLINK_REST_MS);
      expect(blinking(), `${what}, then quiet`).toBe(false);
    }
  });

  it("Claude Code's cursor never blinks", async () => {
    const { term } = await mountStarted({ tool: "claude" });
    emit("vado-terminal-output", { data: "> " });
    term.type("x");
    expect(term.options.cursorBlink).toBe(false);
    await advance(CURSOR_BLINK_HALF_MS);
    expect(term.element!.parentElement!.classList.contains("cursor-off")).toBe(false);
  });
});

describe("terminal handle", () => {
  it("returns false before the emulator exists, then pastes and submits 150 ms later", async () => {
    let releaseFont: () => void = () => {};
    Object.defineProperty(document, "fonts", {
      configurable: true,
      value: { load: () => new Promise<void>((resolve) => (releaseFont = resolve)) },
    });
    try {
      render(<VadoTerminal {...props({ tool: "codex" })} />);
      await advance(10);
      expect(getTerminalHandle(sessionId)!.paste("early")).toBe(false);
      releaseFont();
      await advance(50);
      const term = FakeTerminal.latest();
      expect(getTerminalHandle(sessionId)!.paste("line1\r\nline2")).toBe(true);
      expect(term.pasted).toEqual(["line1\nline2"]);
      expect(calls("vado_terminal_input")).toEqual([{ sessionId, data: "line1\rline2" }]);
      await advance(149);
      expect(calls("vado_terminal_input")).toHaveLength(1);
      await advance(1);
      expect(calls("vado_terminal_input")).toEqual([
        { sessionId, data: "line1\rline2" },
        { sessionId, data: "\r" },
      ]);
    } finally {
      delete (document as { fonts?: unknown }).fonts;
    }
  });

  it("is gone after unmount", async () => {
    const { view } = await mountStarted();
    view.unmount();
    expect(getTerminalHandle(sessionId)).toBeUndefined();
  });
});

describe("sizes", () => {
  it("a hidden view sends no resize; a shown one fits and sends its grid", async () => {
    await mountStarted();
    const observer = FakeResizeObserver.instances[0]!;
    shell.invoke.mockClear();
    fitTo.cols = 120;
    act(() => observer.notify(0, 0));
    act(() => observer.notify(800, 9));
    expect(calls("vado_terminal_resize")).toEqual([]);
    act(() => observer.notify(800, 600));
    expect(calls("vado_terminal_resize")).toEqual([{ sessionId, cols: 120, rows: 30 }]);
  });

  // A pane that an agent opened, or a tab started meanwhile, took the keys being typed into a task title.
  it.each(["starts", "comes into view"])("a view that %s while one of the page's fields holds the keyboard leaves it there", async (when) => {
    const field = document.createElement("input");
    document.body.appendChild(field);
    try {
      field.focus();
      const { view, term } = await mountStarted({ isActive: false });
      if (when === "comes into view") {
        view.rerender(<VadoTerminal {...props({ isActive: true })} />);
        await advance(50);
      }
      expect(term.focusCount).toBe(0);
      expect(document.activeElement).toBe(field);
      field.blur();
      view.rerender(<VadoTerminal {...props({ isActive: false })} />);
      view.rerender(<VadoTerminal {...props({ isActive: true })} />);
      await advance(50);
      expect(term.focusCount).toBe(1);
    } finally {
      field.remove();
    }
  });

  it("activation resizes only when the grid differs from the last activation's", async () => {
    const { view, term } = await mountStarted({ isActive: false });
    shell.invoke.mockClear();
    const focusBefore = term.focusCount;
    view.rerender(<VadoTerminal {...props({ isActive: true })} />);
    await advance(50);
    expect(calls("vado_terminal_resize")).toEqual([{ sessionId, cols: 100, rows: 30 }]);
    expect(term.focusCount).toBe(focusBefore + 1);
    view.rerender(<VadoTerminal {...props({ isActive: false })} />);
    view.rerender(<VadoTerminal {...props({ isActive: true })} />);
    await advance(50);
    expect(calls("vado_terminal_resize")).toHaveLength(1);
    fitTo.rows = 40;
    view.rerender(<VadoTerminal {...props({ isActive: false })} />);
    view.rerender(<VadoTerminal {...props({ isActive: true })} />);
    await advance(50);
    expect(calls("vado_terminal_resize")).toEqual([
      { sessionId, cols: 100, rows: 30 },
      { sessionId, cols: 100, rows: 40 },
    ]);
  });

  it("becoming inactive before the frames ran cancels the activation", async () => {
    const { view } = await mountStarted({ isActive: false });
    shell.invoke.mockClear();
    view.rerender(<VadoTerminal {...props({ isActive: true })} />);
    view.rerender(<VadoTerminal {...props({ isActive: false })} />);
    await advance(50);
    expect(calls("vado_terminal_resize")).toEqual([]);
  });
});

describe("folder reports", () => {
  // A report used to reach the store only while its tab was the active one: a tab in the background kept showing
  // the folder it had when it was left. A pane's report lands on its pane (paneSession's folderReportActions).
  it.each([
    { name: "the active tab's session", active: (id: string) => id, session: (id: string) => id, lands: (id: string) => id },
    { name: "a background tab", active: () => "other-tab", session: (id: string) => id, lands: (id: string) => id },
    { name: "a tab whose id only starts like the active one", active: (id: string) => id, session: (id: string) => `${id}x`, lands: (id: string) => `${id}x` },
  ])("$name", async ({ active, session, lands }) => {
    const id = session(sessionId);
    fakeStore.state = { activeTerminalId: active(sessionId), terminals: [], wallpaperDim: 30 };
    await mountStarted({ sessionId: id });
    act(() => shell.emit("vado-terminal-cwd", { id, cwd: "/srv/app" }));
    const folders = fakeStore.dispatch.mock.calls.filter(([a]) => a.type === "SET_FOLDER");
    expect(folders).toEqual([[{ type: "SET_FOLDER", path: "/srv/app", id: lands(sessionId) }]]);
  });

  it("a pane's session sets its pane's folder", async () => {
    const id = `${sessionId}::split-2`;
    fakeStore.state = { activeTerminalId: sessionId, terminals: [], wallpaperDim: 30 };
    await mountStarted({ sessionId: id });
    act(() => shell.emit("vado-terminal-cwd", { id, cwd: "/srv/app" }));
    expect(fakeStore.dispatch.mock.calls.map(([a]) => a).filter((a) => /FOLDER/.test(a.type))).toEqual([
      { type: "SET_PANE_FOLDER", tabId: sessionId, paneIdx: 2, path: "/srv/app" },
    ]);
  });

  // The report used to leave the tab out and the store gave the folder to whichever tab was active when it ran the
  // action: a switch the store had taken first, not yet drawn, moved one tab's folder into another.
  it("lands on the reporting tab when another tab became active before the store ran it", async () => {
    const { appReducer, loadInitialState } = await vi.importActual<typeof import("../shared/store")>("../shared/store");
    fakeStore.state = { activeTerminalId: sessionId, terminals: [], wallpaperDim: 30 };
    await mountStarted({ sessionId });
    act(() => shell.emit("vado-terminal-cwd", { id: sessionId, cwd: "/srv/app" }));
    const report = fakeStore.dispatch.mock.calls.map(([a]) => a).find((a) => a.type === "SET_FOLDER");
    const switched = {
      ...loadInitialState(),
      terminals: [
        { id: sessionId, tool: "terminal", folderPath: "/before" },
        { id: "other-tab", tool: null, folderPath: "/other" },
      ],
      activeTerminalId: "other-tab",
    };
    const after = appReducer(switched, report);
    expect(after.terminals.map((t) => t.folderPath)).toEqual(["/srv/app", "/other"]);
  });
});

describe("loading splash", () => {
  it.each([
    { name: "a shell fades after about 3 s", tool: "terminal", output: [], fadeBy: 3150, notBefore: 3000 },
    { name: "an agent on the alternate screen at 2 s fades at that check", tool: "claude", output: [[2000, `${E}[?1049h`]], fadeBy: 2100, notBefore: 2000 },
    { name: "an agent that never takes the screen fades after about 15 s", tool: "codex", output: [], fadeBy: 15150, notBefore: 15000 },
    // The splash used to wait for the alternate screen or the 15 s cap: an agent that draws its prompt on the normal
    // screen (Claude Code, Gemini CLI) stayed hidden while it already took keys.
    { name: "a prompt on the normal screen at 2 s shows 500 ms later", tool: "claude", output: [[2000, "> "]], fadeBy: 2500, notBefore: 2499 },
    {
      name: "output that keeps coming holds the splash",
      tool: "gemini",
      output: [[1000, "loading"], [1400, "."], [1800, "."], [2200, "> "]],
      fadeBy: 2700,
      notBefore: 2699,
    },
  ] as const)("$name", async ({ tool, output, fadeBy, notBefore }) => {
    render(<VadoTerminal {...props({ tool })} />);
    let now = 0;
    for (const [at, data] of output) {
      await advance(at - now);
      now = at;
      emit("vado-terminal-output", { data });
    }
    await advance(notBefore - now);
    expect(document.querySelector(".vado-loading-splash.fade-out")).toBeNull();
    await advance(fadeBy - notBefore);
    expect(document.querySelector(".vado-loading-splash.fade-out")).not.toBeNull();
    await advance(600);
    expect(document.querySelector(".vado-loading-splash")).toBeNull();
  });

  it.each([
    { name: "waiting for input", status: "wait_input", atMount: undefined, fadeBy: 2100 },
    { name: "idle", status: "idle", atMount: "working", fadeBy: 2100 },
    { name: "working", status: "working", atMount: undefined, fadeBy: 15150 },
    // A status left from the tab's earlier run is no news about this one.
    { name: "unchanged from an earlier run", status: "idle", atMount: "idle", fadeBy: 15150 },
  ] as const)("an agent status of $name reported at 2 s", async ({ status, atMount, fadeBy }) => {
    fakeStore.state = { ...fakeStore.state, terminals: [{ id: sessionId, agentStatus: atMount }] };
    const { rerender } = render(<VadoTerminal {...props({ tool: "claude" })} />);
    await advance(2000);
    fakeStore.state = { ...fakeStore.state, terminals: [{ id: sessionId, agentStatus: status }] };
    rerender(<VadoTerminal {...props({ tool: "claude" })} />);
    await advance(fadeBy - 2000 - 50);
    expect(document.querySelector(".vado-loading-splash.fade-out")).toBeNull();
    await advance(50);
    expect(document.querySelector(".vado-loading-splash.fade-out")).not.toBeNull();
  });

  it("labels the personality test's first stage", async () => {
    render(<VadoTerminal {...props({ tool: "insights_prerun" })} />);
    const label = document.querySelector(".splash-label")!;
    expect(label.textContent).toBe("Personality Test (1/2)");
    expect(label.getAttribute("lang")).toBe("en");
    expect(document.getElementById(`splashMask-${sessionId}`)).not.toBeNull();
  });
});

describe("context menu", () => {
  async function openMenu(selection: string) {
    const { term } = await mountStarted();
    term.selection = selection;
    const wrap = document.querySelector(".vado-xterm-wrap")!;
    const outer = vi.fn();
    document.body.addEventListener("contextmenu", outer);
    const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true, clientX: 5000, clientY: 5000 });
    act(() => void wrap.dispatchEvent(event));
    document.body.removeEventListener("contextmenu", outer);
    expect(event.defaultPrevented).toBe(true);
    expect(outer).not.toHaveBeenCalled();
    await advance(0);
    return term;
  }
  const item = (text: string) => screen.getByText(text).closest(".term-ctx-item")!;

  it("stays inside the window and dims copy without a selection", async () => {
    await openMenu("");
    const menu = document.querySelector<HTMLElement>(".term-ctx-menu")!;
    expect(menu.parentElement).toBe(document.body);
    expect([menu.style.left, menu.style.top]).toEqual([`${window.innerWidth - 164}px`, `${window.innerHeight - 116}px`]);
    expect(item("Copy").classList.contains("disabled")).toBe(true);
    fireEvent.mouseDown(item("Copy"));
    expect(document.querySelector(".term-ctx-menu")).not.toBeNull();
    expect(screen.getByText("Ctrl+A")).toBeTruthy();
  });

  it.each([
    { entry: "Copy", check: (_term: FakeTerminal) => expect(calls("plugin:clipboard-manager|write_text")).toEqual([{ text: "sel" }]) },
    { entry: "Paste", check: (term: FakeTerminal) => expect(term.pasted).toEqual(["x\ny"]) },
    { entry: "Select All", check: (term: FakeTerminal) => expect(term.selectedAll).toBe(true) },
  ])("$entry acts on mouse-down and closes the menu", async ({ entry, check }) => {
    clipboard = "x\r\ny";
    const term = await openMenu("sel");
    const down = fireEvent.mouseDown(item(entry));
    expect(down).toBe(false);
    await advance(0);
    expect(document.querySelector(".term-ctx-menu")).toBeNull();
    check(term);
  });

  it.each([
    ["Escape", () => fireEvent.keyDown(document, { key: "Escape" })],
    ["a press outside", () => fireEvent.mouseDown(document.body)],
  ])("closes on %s", async (_name, close) => {
    await openMenu("");
    act(() => void close());
    expect(document.querySelector(".term-ctx-menu")).toBeNull();
  });
});
