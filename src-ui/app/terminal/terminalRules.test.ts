import { describe, expect, it, vi } from "vitest";
import {
  appendPromptTail,
  chooseRenderer,
  endLine,
  endsWithPasswordPrompt,
  findLinks,
  keyAction,
  nextAltScreen,
  normalizeNewlines,
  parseRemoteRecord,
  PROMPT_TAIL_CHARS,
  savedSshPassword,
  terminalFontFamily,
} from "./terminalRules";
import { buildTerminalTheme } from "./terminalTheme";

const E = "\x1b";

describe("keyAction", () => {
  const key = (code: string, mods: { ctrl?: boolean; shift?: boolean; meta?: boolean } = {}, type = "keydown") => ({
    type,
    code,
    ctrlKey: mods.ctrl ?? false,
    shiftKey: mods.shift ?? false,
    metaKey: mods.meta ?? false,
  });
  it.each([
    { name: "Ctrl+C with a selection copies", k: key("KeyC", { ctrl: true }), mac: false, sel: true, want: "copy" },
    { name: "Ctrl+C without a selection is the interrupt", k: key("KeyC", { ctrl: true }), mac: false, sel: false, want: "pass" },
    { name: "Ctrl+V pastes", k: key("KeyV", { ctrl: true }), mac: false, sel: false, want: "paste" },
    { name: "Ctrl+Shift+C without a selection is swallowed", k: key("KeyC", { ctrl: true, shift: true }), mac: false, sel: false, want: "copy" },
    { name: "Ctrl+Shift+V pastes", k: key("KeyV", { ctrl: true, shift: true }), mac: false, sel: false, want: "paste" },
    { name: "Ctrl+A reaches the program", k: key("KeyA", { ctrl: true }), mac: false, sel: true, want: "pass" },
    { name: "key-up is never looked at", k: key("KeyV", { ctrl: true }, "keyup"), mac: false, sel: true, want: "pass" },
    { name: "Cmd+C on a Mac copies", k: key("KeyC", { meta: true }), mac: true, sel: true, want: "copy" },
    { name: "Ctrl+C on a Mac is the interrupt even with a selection", k: key("KeyC", { ctrl: true }), mac: true, sel: true, want: "pass" },
    { name: "Meta+V off a Mac goes to the program", k: key("KeyV", { meta: true }), mac: false, sel: false, want: "pass" },
    { name: "Ctrl+Shift+V on a Mac pastes", k: key("KeyV", { ctrl: true, shift: true }), mac: true, sel: false, want: "paste" },
  ])("$name", ({ k, mac, sel, want }) => {
    expect(keyAction(k, mac, sel)).toBe(want);
  });
});

describe("findLinks", () => {
  it.each([
    { line: "see https://example.com/a.", links: [[4, "https://example.com/a"]] },
    { line: "(http://x.io/p)", links: [[1, "http://x.io/p"]] },
    // A drive path names no file on this system, and a backslash is no separator here.
    { line: "at C:\\work\\app.ts, line 3", links: [] },
    { line: "see file:///home/u/a\\b.txt", links: [[4, "file:///home/u/a\\b.txt"]] },
    { line: "open file:///home/u/a.txt", links: [[5, "file:///home/u/a.txt"]] },
    { line: "two: http://a.b and https://c.d/e...   ", links: [[5, "http://a.b"], [20, "https://c.d/e"]] },
    { line: 'href="https://q.r/s"', links: [[6, "https://q.r/s"]] },
    { line: "ftp://host/x ssh://h", links: [] },
    { line: "ratio 3:1 and http:// alone", links: [] },
    { line: "", links: [] },
  ])("$line", ({ line, links }) => {
    expect(findLinks(line).map((l) => [l.index, l.text])).toEqual(links);
  });
});

describe("endLine", () => {
  it.each([
    [0, `\r\n${E}[32m[Process exited normally]${E}[0m\r\n`],
    [3, `\r\n${E}[31m[Process exited with code 3]${E}[0m\r\n`],
    [-1, `\r\n${E}[31m[Process exited with code -1]${E}[0m\r\n`],
    [137, `\r\n${E}[31m[Process exited with code 137]${E}[0m\r\n`],
  ])("exit code %i", (code, line) => {
    expect(endLine(code)).toBe(line);
  });
});

describe("normalizeNewlines", () => {
  it.each([
    ["a\rb\r\nc\nd", "a\nb\nc\nd"],
    ["a\r\r\nb", "a\n\nb"],
    ["\r\n\r\n", "\n\n"],
    ["plain", "plain"],
  ])("%j", (text, want) => {
    expect(normalizeNewlines(text)).toBe(want);
  });
});

describe("alternate screen", () => {
  it.each([
    [false, `${E}[?1049h`, true],
    [false, `x${E}[?47hy`, true],
    [true, `${E}[?1049l`, false],
    [true, `${E}[?47l`, false],
    [false, `${E}[?1049h..${E}[?1049l`, false],
    [true, "plain output", true],
  ])("from %s after %j", (before, data, after) => {
    expect(nextAltScreen(before, data)).toBe(after);
  });
});

describe("ssh password prompt", () => {
  it.each([
    ["user@host's password: ", true],
    ["Password:", true],
    ["PASSWORD:\r\n", true],
    ["Enter passphrase for key:", false],
    // Output that merely mentions a password must never get it typed in.
    ["password: is what you type next\r\n", false],
    ["grep password: config.yml\r\n$ ", false],
    ["password", false],
  ])("%j → %s", (output, prompt) => {
    expect(endsWithPasswordPrompt(output)).toBe(prompt);
  });

  it("sees a prompt split across two output blocks and keeps only a bounded tail", () => {
    const tail = appendPromptTail(appendPromptTail("", "x".repeat(1000) + "root@h's pass"), "word: ");
    expect(tail.length).toBe(PROMPT_TAIL_CHARS);
    expect(endsWithPasswordPrompt(tail)).toBe(true);
  });

  it.each([
    { name: "ssh record", tool: "remote", data: '{"protocol":"ssh","password":"pw"}', want: "pw" },
    { name: "no protocol counts as ssh", tool: "remote", data: '{"password":"pw"}', want: "pw" },
    { name: "other protocol", tool: "remote", data: '{"protocol":"telnet","password":"pw"}', want: undefined },
    { name: "empty password", tool: "remote", data: '{"protocol":"ssh","password":""}', want: undefined },
    { name: "not a string", tool: "remote", data: '{"protocol":"ssh","password":7}', want: undefined },
    { name: "bad JSON", tool: "remote", data: "{oops", want: undefined },
    { name: "not a remote tab", tool: "claude", data: '{"protocol":"ssh","password":"pw"}', want: undefined },
  ])("saved password: $name", ({ tool, data, want }) => {
    expect(savedSshPassword(tool, parseRemoteRecord(tool, data))).toBe(want);
  });
});

describe("chooseRenderer", () => {
  const canvas = (renderer: string | null, opts: { webgl?: boolean; info?: boolean; throws?: boolean } = {}) => ({
    getContext(kind: string) {
      if (opts.throws) throw new Error("boom");
      if (opts.webgl === false || kind !== "webgl") return null;
      return {
        getExtension: (name: string) =>
          name !== "WEBGL_debug_renderer_info" || opts.info === false ? null : { UNMASKED_RENDERER_WEBGL: 0x9246 },
        getParameter: () => renderer,
      };
    },
  });
  const linux = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15";
  const windows = "Mozilla/5.0 (Windows NT 10.0; Win64; x64)";
  it.each([
    { name: "Linux hardware", c: canvas("Mesa Intel(R) UHD Graphics 620"), ua: linux, want: "webgl" },
    { name: "Linux llvmpipe", c: canvas("llvmpipe (LLVM 15.0.6, 256 bits)"), ua: linux, want: "dom" },
    { name: "SwiftShader", c: canvas("Google SwiftShader"), ua: linux, want: "dom" },
    { name: "Windows integrated", c: canvas("Intel(R) Iris(R) Xe Graphics"), ua: windows, want: "dom" },
    { name: "Windows NVIDIA", c: canvas("NVIDIA GeForce RTX 3060"), ua: windows, want: "webgl" },
    { name: "Windows Radeon RX", c: canvas("AMD Radeon RX 6600"), ua: windows, want: "webgl" },
    { name: "Windows basic render", c: canvas("Microsoft Basic Render Driver"), ua: windows, want: "dom" },
    { name: "no WebGL", c: canvas(null, { webgl: false }), ua: linux, want: "dom" },
    { name: "no renderer info", c: canvas("x", { info: false }), ua: linux, want: "dom" },
    { name: "probe throws", c: canvas("x", { throws: true }), ua: linux, want: "dom" },
  ])("$name → $want", ({ c, ua, want }) => {
    expect(chooseRenderer(c, ua).renderer).toBe(want);
  });

  // WebKitGTK names every renderer "Apple GPU": without the shell's word a software rasteriser got WebGL, and
  // each cursor blink redrew the whole terminal in software.
  it("takes the DOM renderer when the shell reports software graphics, whatever the probe reads", () => {
    expect(chooseRenderer(canvas("Apple GPU"), linux).renderer).toBe("webgl");
    expect(chooseRenderer(canvas("Apple GPU"), linux, true)).toEqual({
      renderer: "dom",
      level: "info",
      log: "[VadoTerminal] No graphics processor (software rendering) → DOM renderer",
    });
    expect(chooseRenderer(canvas("NVIDIA GeForce"), windows, true).renderer).toBe("dom");
  });

  // The probe's context was left to the garbage collector: each new tab added a WebGL context to the page, and
  // WebKit, at its limit of live contexts, takes the oldest away, which could be a live terminal's.
  it.each([
    { name: "a hardware renderer", info: true, throws: false },
    { name: "no renderer info", info: false, throws: false },
    { name: "a renderer text that cannot be read", info: true, throws: true },
  ])("gives the probe's context up at once: $name", ({ info, throws }) => {
    const loseContext = vi.fn();
    const probed = {
      getContext: () => ({
        getExtension: (name: string) =>
          name === "WEBGL_lose_context" ? { loseContext } : info ? { UNMASKED_RENDERER_WEBGL: 0x9246 } : null,
        getParameter: () => {
          if (throws) throw new Error("context lost");
          return "NVIDIA GeForce";
        },
      }),
    };
    chooseRenderer(probed, linux);
    expect(loseContext).toHaveBeenCalledTimes(1);
  });

  it("logs the renderer text and both flags", () => {
    expect(chooseRenderer(canvas("NVIDIA GeForce"), windows).log).toBe(
      "[VadoTerminal] GPU: NVIDIA GeForce → WebGL (software=false, dedicated=true)",
    );
  });
});

describe("emulator set-up", () => {
  it.each([
    ["Mozilla/5.0 (X11; Linux x86_64)", "'Liberation Mono', 'WenQuanYi Micro Hei Mono', Symbola, monospace"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", "ui-monospace"],
    ["Mozilla/5.0 (Windows NT 10.0)", "'Cascadia Mono', Consolas"],
  ])("font family for %s", (ua, platformPart) => {
    const family = terminalFontFamily(ua);
    expect(family.startsWith("CascadiaMono, 'CaskaydiaCove Nerd Font'")).toBe(true);
    expect(family).toContain(platformPart);
  });

  it.each<{ args: Parameters<typeof buildTerminalTheme>; background: string; foreground: string; cursor: string; red: string }>([
    { args: ["dark", false, false, ""], background: "#1a1917", foreground: "#e8e4de", cursor: "#e8e4de", red: "#e07070" },
    { args: ["light", false, false, ""], background: "#FAFAF7", foreground: "#2d2c2a", cursor: "#2d2c2a", red: "#cc3333" },
    { args: ["mint", true, false, "cyan"], background: "rgba(0,0,0,0)", foreground: "#18ffff", cursor: "#18ffff", red: "#e07070" },
    { args: ["unknown", false, true, "nope"], background: "#0c0c0c", foreground: "#e8e4de", cursor: "#0c0c0c", red: "#e07070" },
  ])("theme $args", ({ args, background, foreground, cursor, red }) => {
    const theme = buildTerminalTheme(...args);
    expect({ background: theme.background, foreground: theme.foreground, cursor: theme.cursor, red: theme.red }).toEqual({
      background,
      foreground,
      cursor,
      red,
    });
    // The cursor accent is always the opaque terminal colour, also over a wallpaper.
    expect(theme.cursorAccent).not.toBe("rgba(0,0,0,0)");
  });
});
