// The settings the interface keeps across restarts: each under its own local-storage key, in the text it has always
// been stored as, so what earlier versions stored keeps working. Reaching `window.localStorage` can itself throw
// (storage disabled, opaque origin) and a write can fail on quota, so every access sits in its own guard: a failure
// only loses persistence, never the choice in effect.
import { DEFAULT_ICON_THEME, DEFAULT_SHAPE, DEFAULT_THEME, ICON_THEME_IDS, SHAPE_IDS, THEME_IDS } from "../theme/themes";

export const SETTING_KEYS = {
  theme: "tq-theme",
  shape: "tq-shape",
  iconTheme: "tq-icon-theme",
  lang: "tq-lang",
  folder: "tq-folder",
  bgPath: "tq-bg-path",
  bgType: "tq-bg-type",
  bgInit: "tq-bg-init",
  termScheme: "tq-term-scheme",
  wallpaperDim: "tq-wallpaper-dim",
  leftHidden: "tq-left-hidden",
  rightHidden: "tq-right-hidden",
  maLayout: "tq-ma-layout",
  pinnedItems: "tasven_pinned_items",
  lastCwdByTool: "tasven:last-cwd-by-tool",
  hyperAgentSetupDone: "tq-hyper-agent-setup-done",
  composerDocked: "tq-gambit-docked",
  composerDockHeight: "tq-gambit-dock-h",
} as const;

export type SettingName = keyof typeof SETTING_KEYS;

export const DEFAULT_LANG = "zh-CN";
export const DEFAULT_WALLPAPER = "/wallpapers/default.png";
export const DEFAULT_WALLPAPER_DIM = 30;
export const MAX_WALLPAPER_DIM = 80;
export const DOCK_DEFAULT_H = 200;
export const DOCK_MIN_H = 120;

// ---- stored text -------------------------------------------------------------------------------------------------

function storage(): Storage | undefined {
  try {
    return typeof window === "undefined" ? undefined : window.localStorage;
  } catch {
    return undefined;
  }
}

/** The stored text; null when nothing is stored, undefined when storage cannot be read. */
export function readStoredText(name: SettingName): string | null | undefined {
  try {
    const store = storage();
    return store === undefined ? undefined : store.getItem(SETTING_KEYS[name]);
  } catch {
    return undefined;
  }
}

export function writeStoredText(name: SettingName, text: string): void {
  try {
    storage()?.setItem(SETTING_KEYS[name], text);
  } catch {
    // Quota or disabled storage: the choice holds for this page, it is just not remembered.
  }
}

export function removeStoredText(name: SettingName): void {
  try {
    storage()?.removeItem(SETTING_KEYS[name]);
  } catch {
    // As above.
  }
}

// ---- typed settings ----------------------------------------------------------------------------------------------

function oneOf(allowed: readonly string[], fallback: string): (text: string | null) => string {
  return (text) => (text !== null && allowed.includes(text) ? text : fallback);
}

const asIs = (value: string): string => value;

/**
 * A stored docked height of the composer: a decimal integer of at least the minimum, else the default. The upper
 * bound applies only while dragging, so a tall height stored on a taller screen is kept until the user resizes.
 */
export function parseDockHeight(stored: string | null | undefined): number {
  const value = stored == null ? Number.NaN : Number.parseInt(stored, 10);
  return Number.isFinite(value) && value >= DOCK_MIN_H ? value : DOCK_DEFAULT_H;
}
const flag = (hidden: boolean): string => (hidden ? "1" : "0");

/** How each setting reads from its text (null: none stored) and writes back (null: remove the key). */
const CODECS = {
  theme: { read: oneOf(THEME_IDS, DEFAULT_THEME), write: asIs },
  shape: { read: oneOf(SHAPE_IDS, DEFAULT_SHAPE), write: asIs },
  iconTheme: { read: oneOf(ICON_THEME_IDS, DEFAULT_ICON_THEME), write: asIs },
  // A language outside the list is kept: the translations fall back per key.
  lang: { read: (text: string | null) => (text !== null && text !== "" ? text : DEFAULT_LANG), write: asIs },
  folder: { read: (text: string | null) => text, write: (path: string | null) => path },
  bgPath: { read: (text: string | null) => text ?? "", write: (path: string) => (path === "" ? null : path) },
  bgType: { read: (text: string | null) => text ?? "none", write: (kind: string) => (kind === "none" ? null : kind) },
  termScheme: { read: (text: string | null) => text ?? "", write: (scheme: string) => (scheme === "" ? null : scheme) },
  wallpaperDim: {
    // parseInt on purpose: "12px" has always read as 12.
    read: (text: string | null) => {
      const dim = text === null ? Number.NaN : Number.parseInt(text, 10);
      return Number.isInteger(dim) && dim >= 0 && dim <= MAX_WALLPAPER_DIM ? dim : DEFAULT_WALLPAPER_DIM;
    },
    write: (dim: number) => String(dim),
  },
  leftHidden: { read: (text: string | null) => text === "1", write: flag },
  rightHidden: { read: (text: string | null) => text === "1", write: flag },
  maLayout: { read: (text: string | null) => (text === "columns" ? "columns" : "grid") as "grid" | "columns", write: asIs },
  hyperAgentSetupDone: { read: (text: string | null) => text === "1", write: (done: boolean) => (done ? "1" : null) },
  composerDocked: { read: (text: string | null) => text === "1", write: flag },
  composerDockHeight: { read: parseDockHeight, write: (height: number) => String(height) },
} satisfies Partial<Record<SettingName, { read(text: string | null): unknown; write(value: never): string | null }>>;

export type TypedSetting = keyof typeof CODECS;
export type SettingValue<N extends TypedSetting> = ReturnType<(typeof CODECS)[N]["read"]>;

/** The stored value, or the setting's default when nothing valid is stored or storage cannot be read. */
export function loadSetting<N extends TypedSetting>(name: N): SettingValue<N> {
  const text = readStoredText(name);
  return CODECS[name].read(text ?? null) as SettingValue<N>;
}

export function saveSetting<N extends TypedSetting>(name: N, value: SettingValue<N>): void {
  const text = (CODECS[name].write as (v: SettingValue<N>) => string | null)(value);
  if (text === null) removeStoredText(name);
  else writeStoredText(name, text);
}

/**
 * The wallpaper at start-up. A first run (none of the three keys stored) gets the default wallpaper and records that
 * it ran, so a wallpaper the user clears stays cleared. Storage that cannot be read leaves the wallpaper off rather
 * than looking like a first run on every start.
 */
export function loadWallpaper(): { bgPath: string; bgType: string } {
  const init = readStoredText("bgInit");
  const path = readStoredText("bgPath");
  const kind = readStoredText("bgType");
  if (init === undefined || path === undefined || kind === undefined) return { bgPath: "", bgType: "none" };
  if (init !== "1" && path === null && kind === null) {
    // Written one by one: a full storage must not cost the other keys.
    writeStoredText("bgPath", DEFAULT_WALLPAPER);
    writeStoredText("bgType", "image");
    writeStoredText("bgInit", "1");
    return { bgPath: DEFAULT_WALLPAPER, bgType: "image" };
  }
  return { bgPath: CODECS.bgPath.read(path), bgType: CODECS.bgType.read(kind) };
}

// ---- launchpad pins ------------------------------------------------------------------------------------------------

export const MAX_PINNED = 6;
export const ALWAYS_PINNED = "agent:multi-agent";
export const DEFAULT_PINNED: readonly string[] = [
  "agent:claude",
  "agent:codex",
  "agent:opencode",
  "agent:gemini",
  "agent:multi-agent",
  "agent:terminal",
];

/**
 * The pins storage holds, as this start uses them, and whether they should be written back (a first run, or a list
 * this read had to mend). The multi-agent card is re-pinned at every start (the user may unpin it for one session),
 * which is why a full list gives up its first item for it. Text that cannot be read as a list gives no pins and is
 * left as it is.
 */
export function readPinnedItems(): { pins: string[]; writeBack: boolean } {
  const raw = readStoredText("pinnedItems");
  if (raw === undefined) return { pins: [], writeBack: false };
  if (raw === null) return { pins: [...DEFAULT_PINNED], writeBack: true };
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return { pins: [], writeBack: false };
  }
  if (!Array.isArray(parsed)) return { pins: [], writeBack: false };
  // Anything but a text cannot name a pin, and a repeated pin would draw two cards for one tool.
  const list: string[] = [];
  for (const item of parsed) {
    if (typeof item === "string" && !list.includes(item)) list.push(item);
  }
  if (!list.includes(ALWAYS_PINNED)) {
    if (list.length >= MAX_PINNED) list.shift();
    list.push(ALWAYS_PINNED);
  }
  const pins = list.slice(0, MAX_PINNED);
  return { pins, writeBack: JSON.stringify(pins) !== raw };
}

/** The list after a click on a library tile; the same list object when nothing changes (a full list). */
export function togglePin(pinned: readonly string[], item: string): readonly string[] {
  if (pinned.includes(item)) return pinned.filter((p) => p !== item);
  if (pinned.length >= MAX_PINNED) return pinned;
  return [...pinned, item];
}

/** Only the store writes the pins: its reducer, and its start for what `readPinnedItems` mended. */
export function savePinnedItems(pinned: readonly string[]): void {
  writeStoredText("pinnedItems", JSON.stringify(pinned));
}

// ---- last folder per tool ------------------------------------------------------------------------------------------

export type LastCwdByTool = Readonly<Record<string, string>>;

/** The stored map, or `current` when there is none or it cannot be read or parsed. */
export function readLastCwdByTool(current: LastCwdByTool): LastCwdByTool {
  const raw = readStoredText("lastCwdByTool");
  if (raw === undefined || raw === null) return current;
  try {
    const parsed: unknown = JSON.parse(raw);
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) return current;
    // Only text values can be folders; anything else would reach the backend as a working directory.
    const map: Record<string, string> = {};
    for (const [key, value] of Object.entries(parsed)) {
      if (typeof value === "string" && value !== "") map[key] = value;
    }
    return map;
  } catch {
    return current;
  }
}

export function sameLastCwdByTool(a: LastCwdByTool, b: LastCwdByTool): boolean {
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((key) => Object.hasOwn(b, key) && a[key] === b[key]);
}

/** Only the store's reducer writes the remembered folders. */
export function saveLastCwdByTool(map: LastCwdByTool): void {
  writeStoredText("lastCwdByTool", JSON.stringify(map));
}
