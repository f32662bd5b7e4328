// The terminal view's decisions that need no emulator and no React: kept here so they can be read and tested as
// tables.
import { toolInfo } from "../shared/tools";

export const ESC = "\x1b";

/** Each CR LF pair and each lone CR becomes one LF, so a pasted text submits nothing line by line twice. */
export function normalizeNewlines(text: string): string {
  return text.replace(/\r\n?/g, "\n");
}

export function endLine(exitCode: number): string {
  if (exitCode === 0) return `\r\n${ESC}[32m[Process exited normally]${ESC}[0m\r\n`;
  return `\r\n${ESC}[31m[Process exited with code ${exitCode}]${ESC}[0m\r\n`;
}

/** A note of the view's own inside the session's screen, set apart from the program's output. */
export function noticeLine(text: string): string {
  return `${ESC}[33m[${text}]${ESC}[0m\r\n`;
}

/** Why a session did not start, as the user reads it: in red in the emulator and in the launch-failed view. */
export function startFailureText(error: string): string {
  return `Failed to start terminal: ${error}`;
}

export function startFailureLine(error: string): string {
  return `${ESC}[31m${startFailureText(error)}${ESC}[0m\r\n`;
}

/** A rejection's text: the shell rejects with plain strings, other code with Error objects. */
export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// --- Keys ---------------------------------------------------------------------------------------------------------

export type KeyAction = "copy" | "paste" | "pass";

export interface KeyInfo {
  type: string;
  code: string;
  ctrlKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/**
 * What the view does with a key before the emulator sees it. "copy" and "paste" keep the key from the emulator;
 * "copy" copies only when there is a selection, so Ctrl+Shift+C without one is swallowed rather than sent.
 */
export function keyAction(key: KeyInfo, isMac: boolean, hasSelection: boolean): KeyAction {
  if (key.type !== "keydown") return "pass";
  const command = isMac ? key.metaKey : key.ctrlKey;
  if (command && key.code === "KeyC" && hasSelection) return "copy";
  if (command && key.code === "KeyV") return "paste";
  if (key.ctrlKey && key.shiftKey && key.code === "KeyC") return "copy";
  if (key.ctrlKey && key.shiftKey && key.code === "KeyV") return "paste";
  return "pass";
}

const MODIFIER_KEYS = new Set(["Shift", "Control", "Alt", "AltGraph", "Meta", "CapsLock", "NumLock", "ScrollLock", "OS"]);

/** A key press that sends something to the program (a modifier held alone sends nothing). */
export function isTypingKey(key: { type: string; key: string }): boolean {
  return key.type === "keydown" && !MODIFIER_KEYS.has(key.key);
}

// --- Links --------------------------------------------------------------------------------------------------------

export interface FoundLink {
  /** 0-based index of the link's first character in the line's text. */
  index: number;
  text: string;
}

const LINK_PATTERN = /(?:https?:\/\/|file:\/\/\/)[^\s<>()"']+/g;
const TRAILING_PUNCTUATION = /[),.]+$/;

export function findLinks(line: string): FoundLink[] {
  const text = line.replace(/\s+$/, "");
  const links: FoundLink[] = [];
  for (const match of text.matchAll(LINK_PATTERN)) {
    const trimmed = match[0].replace(TRAILING_PUNCTUATION, "");
    if (trimmed.length === 0) continue;
    links.push({ index: match.index, text: trimmed });
  }
  return links;
}

// --- Output -------------------------------------------------------------------------------------------------------

/** The alternate-screen flag after a chunk of output; a chunk that both enters and leaves it ends outside. */
export function nextAltScreen(current: boolean, data: string): boolean {
  let alt = current;
  if (data.includes(`${ESC}[?1049h`) || data.includes(`${ESC}[?47h`)) alt = true;
  if (data.includes(`${ESC}[?1049l`) || data.includes(`${ESC}[?47l`)) alt = false;
  return alt;
}

/** How much recent output the password rule keeps, so a prompt split across two output blocks is still seen. */
export const PROMPT_TAIL_CHARS = 256;

export function appendPromptTail(tail: string, data: string): string {
  const joined = tail + data;
  return joined.length > PROMPT_TAIL_CHARS ? joined.slice(joined.length - PROMPT_TAIL_CHARS) : joined;
}

/**
 * True when the output so far ends in a password prompt. Only the very end counts: a banner or a file listing
 * that merely contains "password:" somewhere must never receive the saved password.
 */
export function endsWithPasswordPrompt(recentOutput: string): boolean {
  return recentOutput.replace(/\s+$/, "").toLowerCase().endsWith("password:");
}

export interface RemoteRecord {
  protocol?: unknown;
  host?: unknown;
  port?: unknown;
  username?: unknown;
  password?: unknown;
}

export function parseRemoteRecord(tool: string, toolData: string | undefined): RemoteRecord {
  if (!toolInfo(tool).remote || !toolData) return {};
  try {
    const parsed: unknown = JSON.parse(toolData);
    return typeof parsed === "object" && parsed !== null && !Array.isArray(parsed) ? (parsed as RemoteRecord) : {};
  } catch {
    return {};
  }
}

/** The password to type at an ssh prompt, or undefined when this view has none to type. */
export function savedSshPassword(tool: string, record: RemoteRecord): string | undefined {
  if (!toolInfo(tool).remote) return undefined;
  // The backend starts ssh for a record without a protocol, so the prompt it shows is ssh's too.
  const protocol = record.protocol ?? "ssh";
  if (protocol !== "ssh") return undefined;
  return typeof record.password === "string" && record.password !== "" ? record.password : undefined;
}

// --- Emulator set-up ----------------------------------------------------------------------------------------------

const FONT_FALLBACKS = "'CaskaydiaCove Nerd Font', 'JetBrainsMono Nerd Font', 'MesloLGS NF', 'FiraCode Nerd Font', 'Hack Nerd Font'";

export function terminalFontFamily(userAgent: string): string {
  const ua = userAgent.toLowerCase();
  let platform: string;
  // Chinese, Japanese and Korean and symbols such as "⏵" (U+23F5) come from the system faces the install script
  // adds; without them named, the engine's own fallback drew them as boxes.
  if (ua.includes("linux"))
    platform =
      "'Ubuntu Mono', 'Noto Sans Mono', 'DejaVu Sans Mono', 'Liberation Mono', 'WenQuanYi Micro Hei Mono', Symbola, monospace";
  else if (ua.includes("mac")) platform = "ui-monospace, Menlo, Monaco, 'Courier New', monospace";
  else platform = "'Cascadia Mono', Consolas, 'Courier New', monospace";
  return ["CascadiaMono", FONT_FALLBACKS, platform].join(", ");
}

export type Renderer = "webgl" | "dom";

const SOFTWARE_RENDERER = /llvmpipe|softpipe|swrast|swiftshader|software|microsoft basic render|mesa offscreen/i;
const DEDICATED_GPU = /nvidia|geforce|radeon|amd|rx\s?\d|arc\s?a/i;

export interface RendererChoice {
  renderer: Renderer;
  log: string;
  level: "info" | "warn";
}

type GlContext = Pick<WebGLRenderingContext, "getExtension" | "getParameter">;

/**
 * WebGL only where the renderer can be shown to be a hardware one: a software rasteriser draws the terminal more
 * slowly than the DOM renderer does. The probe's context is given up as soon as it was read: WebKit keeps only a few
 * contexts alive in a page and loses the oldest for a new one, and a probe's context, left to the garbage collector,
 * counted against the live terminals' own.
 */
export function chooseRenderer(
  canvas: { getContext(kind: string): unknown },
  userAgent: string,
  softwareGraphics = false,
): RendererChoice {
  // WebKitGTK reports a fixed renderer text ("Apple GPU") whatever draws, so the probe below cannot see a
  // software rasteriser there; the shell, which can, says so when the machine has no graphics processor.
  if (softwareGraphics) {
    return { renderer: "dom", level: "info", log: "[VadoTerminal] No graphics processor (software rendering) → DOM renderer" };
  }
  try {
    const gl = (canvas.getContext("webgl") ?? canvas.getContext("experimental-webgl")) as GlContext | null;
    if (!gl) return { renderer: "dom", level: "info", log: "[VadoTerminal] WebGL unavailable → DOM renderer" };
    let info: WEBGL_debug_renderer_info | null;
    let text = "";
    try {
      info = gl.getExtension("WEBGL_debug_renderer_info") as WEBGL_debug_renderer_info | null;
      if (info) text = String(gl.getParameter(info.UNMASKED_RENDERER_WEBGL));
    } finally {
      (gl.getExtension("WEBGL_lose_context") as WEBGL_lose_context | null)?.loseContext();
    }
    if (!info) {
      return {
        renderer: "dom",
        level: "info",
        log: "[VadoTerminal] GPU info unavailable → DOM renderer (cannot verify hardware acceleration)",
      };
    }
    const software = SOFTWARE_RENDERER.test(text);
    const dedicated = DEDICATED_GPU.test(text);
    const renderer: Renderer = !software && (userAgent.toLowerCase().includes("linux") || dedicated) ? "webgl" : "dom";
    return {
      renderer,
      level: "info",
      log: `[VadoTerminal] GPU: ${text} → ${renderer === "webgl" ? "WebGL" : "DOM"} (software=${software}, dedicated=${dedicated})`,
    };
  } catch {
    return { renderer: "dom", level: "warn", log: "[VadoTerminal] WebGL probe failed → DOM renderer" };
  }
}

// --- Names --------------------------------------------------------------------------------------------------------

