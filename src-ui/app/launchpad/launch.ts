// What the launchpad can start, the pins and remembered folders it keeps, and `launchTool`, the one way anything
// (a card, the remote form, the personality-test card) turns an empty tab into a tool's tab.
import type { ReactNode } from "react";
import { readStoredText, SETTING_KEYS, writeStoredText } from "../shared/settings";
import type { Action, TerminalTab } from "../shared/store";
import { toolIcon } from "../shared/toolIcons";
import { LAUNCHABLE_TOOLS, toolInfo, toolLabel, type LaunchType, type Translate } from "../shared/tools";

export interface LaunchItem {
  key: string;
  /** Already in the interface language. */
  label: string;
  icon: ReactNode;
  type: LaunchType;
  requiresCwd: boolean;
}

/** The agents whose launch settings the library's gear button edits. */
export const CONFIGURABLE_TOOLS: ReadonlySet<string> = new Set(LAUNCHABLE_TOOLS.filter((k) => toolInfo(k).config !== undefined));


/** The launch list, in the order the launchpad and the library show it. */
export function launchItems(t: Translate): LaunchItem[] {
  return LAUNCHABLE_TOOLS.map((key) => {
    const launch = toolInfo(key).launch!;
    return { key, label: toolLabel(key, t) ?? key, icon: toolIcon(key), type: launch.type, requiresCwd: launch.requiresCwd };
  });
}

/** The display name of a launch key, or undefined for keys outside the launch list (remote, insights_prerun...). */
export function launchLabel(key: string, t: Translate): string | undefined {
  return toolInfo(key).launch === undefined ? undefined : toolLabel(key, t);
}

// ---- Pins -------------------------------------------------------------------------------------------------------

export const PINNED_ITEMS_KEY = SETTING_KEYS.pinnedItems;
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
 * The pins at start-up. The multi-agent card is re-pinned at every start (the user may unpin it for one session),
 * which is why a full list gives up its first item for it.
 */
export function loadPinnedItems(): string[] {
  const raw = readStoredText("pinnedItems");
  if (raw === undefined) return [];
  if (raw === null) {
    writeStoredText("pinnedItems", JSON.stringify(DEFAULT_PINNED));
    return [...DEFAULT_PINNED];
  }
  let parsed: unknown;
  try {
    parsed = JSON.parse(raw);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  // Anything but a text cannot name a pin, and a repeated pin would draw two cards for one tool.
  const list: string[] = [];
  for (const item of parsed) {
    if (typeof item === "string" && !list.includes(item)) list.push(item);
  }
  if (!list.includes(ALWAYS_PINNED)) {
    if (list.length >= MAX_PINNED) list.shift();
    list.push(ALWAYS_PINNED);
  }
  const kept = list.slice(0, MAX_PINNED);
  writeStoredText("pinnedItems", JSON.stringify(kept));
  return kept;
}

/** The list after a click on a library tile; the same list object when nothing changes (a full list). */
export function togglePin(pinned: readonly string[], item: string): readonly string[] {
  if (pinned.includes(item)) return pinned.filter((p) => p !== item);
  if (pinned.length >= MAX_PINNED) return pinned;
  return [...pinned, item];
}

export function savePinnedItems(pinned: readonly string[]): void {
  writeStoredText("pinnedItems", JSON.stringify(pinned));
}

// ---- Last folder per tool -----------------------------------------------------------------------------------------

export const LAST_CWD_KEY = SETTING_KEYS.lastCwdByTool;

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

export function saveLastCwdByTool(map: LastCwdByTool): void {
  writeStoredText("lastCwdByTool", JSON.stringify(map));
}

// ---- Texts of cards -------------------------------------------------------------------------------------------------

const PATH_LIMIT = 30;

function clip(text: string): string {
  return text.length > PATH_LIMIT ? `…${text.slice(-(PATH_LIMIT - 2))}` : text;
}

/** The folder line of a card: short enough for one line, keeping the end of the path, which names the project. */
export function shortenPath(path: string): string {
  if (path === "") return "";
  const parts = path.split("/").filter((p) => p !== "");
  if (parts.length === 0) return path;
  return clip(parts.slice(-2).join("/"));
}

// ---- Starting something in a tab --------------------------------------------------------------------------------

export interface LaunchEnv {
  /** The tabs as the store holds them when the launch runs, which may be long after the click that asked for it. */
  terminals: readonly TerminalTab[];
  dispatch: (action: Action) => void;
  shellPresent: boolean;
  /** Stage 1 of the personality test; it takes over the tab itself. */
  startPersonalityTest: (tabId: string, folder: string | undefined) => void;
  /** Called with the updated map after a folder was recorded for a tool. */
  onLastCwdChange: (map: LastCwdByTool) => void;
  lastCwdByTool: LastCwdByTool;
}

/**
 * Starts `key` in the tab `tabId`: the tab whose launchpad asked for it, which need not be the active one when a
 * launch that waited (for the password store, a folder dialog) runs. Nothing happens when that tab has gone or no
 * longer shows its launchpad: what the user started there in the meantime must not be replaced.
 */
export function launchTool(env: LaunchEnv, tabId: string, key: string, toolData?: string, folder?: string): void {
  const tab = env.terminals.find((t) => t.id === tabId);
  // Nor is the folder remembered for a launch that did not happen.
  if (tab === undefined || tab.tool !== null) return;
  if (toolInfo(key).launch?.opens === "personality-test" && env.shellPresent) {
    env.startPersonalityTest(tabId, folder);
    return;
  }
  if (folder !== undefined && folder !== "") {
    env.dispatch({ type: "SET_FOLDER", path: folder, id: tabId });
    const map = { ...env.lastCwdByTool, [key]: folder };
    saveLastCwdByTool(map);
    env.onLastCwdChange(map);
  }
  env.dispatch({ type: "SET_TERMINAL_TOOL", id: tabId, tool: key, toolData });
}
