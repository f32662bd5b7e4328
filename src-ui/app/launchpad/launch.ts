// What the launchpad can start, the rules of its pins and remembered folders, and `launchTool`, the one way anything
// (a card, the remote form, the personality-test card) turns an empty tab into a tool's tab.
import type { ReactNode } from "react";
import { SETTING_KEYS } from "../shared/settings";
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

// ---- Pins and remembered folders: the store keeps them, by the rules in shared/settings.ts ----------------------

export const PINNED_ITEMS_KEY = SETTING_KEYS.pinnedItems;
export const LAST_CWD_KEY = SETTING_KEYS.lastCwdByTool;
export {
  ALWAYS_PINNED,
  DEFAULT_PINNED,
  MAX_PINNED,
  readLastCwdByTool,
  togglePin,
  type LastCwdByTool,
} from "../shared/settings";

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
}

/**
 * Starts `key` in the tab `tabId`: the tab whose launchpad asked for it, which need not be the active one when a
 * launch that waited (for the password store, a folder dialog) runs. Nothing happens when that tab has gone or no
 * longer shows its launchpad: what the user started there in the meantime must not be replaced. Says whether it
 * started.
 */
export function launchTool(env: LaunchEnv, tabId: string, key: string, toolData?: string, folder?: string): boolean {
  const tab = env.terminals.find((t) => t.id === tabId);
  // Nor is the folder remembered for a launch that did not happen.
  if (tab === undefined || tab.tool !== null) return false;
  if (toolInfo(key).launch?.opens === "personality-test" && env.shellPresent) {
    env.startPersonalityTest(tabId, folder);
    return true;
  }
  if (folder !== undefined && folder !== "") {
    env.dispatch({ type: "SET_FOLDER", path: folder, id: tabId });
    env.dispatch({ type: "SET_TOOL_FOLDER", tool: key, path: folder });
  }
  env.dispatch({ type: "SET_TERMINAL_TOOL", id: tabId, tool: key, toolData });
  return true;
}
