// When the overlays over a terminal view show, and what they say.
import type { AgentStatus } from "../shared/store";
import { testStepTitle, toolInfo, toolLabel, type Translate } from "../shared/tools";

export interface ViewFlags {
  splash: boolean;
  hasOutput: boolean;
  exited: boolean;
  startFailed: boolean;
}

export interface OverlayVisibility {
  splash: boolean;
  launchFailed: boolean;
  exitBanner: boolean;
}

export function overlayVisibility(f: ViewFlags): OverlayVisibility {
  return {
    splash: f.splash,
    launchFailed: !f.splash && !f.hasOutput && (f.exited || f.startFailed),
    exitBanner: f.exited && f.hasOutput,
  };
}

export const SPLASH_CHECK_MS = 150;
export const SPLASH_MIN_MS = 800;
export const SPLASH_FADE_MS = 600;
const SPLASH_MAX_TERMINAL_MS = 3000;
const SPLASH_MAX_AGENT_MS = 15000;

/**
 * Output followed by this much silence means the tool has drawn what it waits with. Claude Code and Gemini CLI draw
 * their prompt on the normal screen (about 2 s after the start, measured), so waiting for the alternate screen alone
 * kept them hidden under the splash until the 15 s cap while keys already reached them.
 */
export const SPLASH_QUIET_MS = 500;

export interface SplashInputs {
  elapsedMs: number;
  exited: boolean;
  startFailed: boolean;
  altScreen: boolean;
  tool: string;
  /** Time since the latest output; null while there has been none. */
  quietMs?: number | null;
  /** The agent's status as last reported since the splash appeared; null when none was. */
  statusSinceStart?: AgentStatus | null;
}

/** Whether a splash check starts the fade. The splash always stays its first 800 ms, so it never flickers. */
export function splashShouldFade(s: SplashInputs): boolean {
  if (s.elapsedMs < SPLASH_MIN_MS) return false;
  if (s.exited || s.startFailed) return true;
  if (s.altScreen) return true;
  if (s.quietMs != null && s.quietMs >= SPLASH_QUIET_MS) return true;
  if (s.statusSinceStart === "wait_input" || s.statusSinceStart === "idle") return true;
  return s.elapsedMs > (toolInfo(s.tool).systemShell ? SPLASH_MAX_TERMINAL_MS : SPLASH_MAX_AGENT_MS);
}

export function splashLabel(tool: string, toolName: string | undefined, t: Translate): string {
  return testStepTitle(tool, t) ?? (toolName || toolLabel(tool, t) || "Loading");
}

export function launchFailedTitle(tool: string, toolName: string | undefined, t: Translate): string {
  return toolName || toolLabel(tool, t) || "Tool";
}

export const MENU_ASSUMED_WIDTH = 164;
export const MENU_ASSUMED_HEIGHT = 116;

export function menuPosition(x: number, y: number, innerWidth: number, innerHeight: number): { left: number; top: number } {
  return { left: Math.min(x, innerWidth - MENU_ASSUMED_WIDTH), top: Math.min(y, innerHeight - MENU_ASSUMED_HEIGHT) };
}
