// Colours of the terminal emulator. The theme menu reuses the foreground list for its colour chips.
import type { ITheme } from "@xterm/xterm";
import { terminalForegroundColours } from "../theme/terminalColours";

export const DEFAULT_TERMINAL_BACKGROUND = "#0c0c0c";

export const terminalBackgrounds: Readonly<Record<string, string>> = {
  dark: "#1a1917",
  light: "#FAFAF7",
  cappuccino: "#1a1a1a",
  sakura: "#1a1520",
  lavender: "#1a1826",
  mint: "#0f1e1c",
  obsidian: "#0a0a0a",
  cobalt: "#0a1020",
  moss: "#0b1612",
};

const DARK_PALETTE = {
  selectionBackground: "rgba(196,149,106,0.3)",
  black: "#0c0c0c",
  red: "#e07070",
  green: "#7ec77e",
  yellow: "#d4a846",
  blue: "#78a8d4",
  magenta: "#b07cc6",
  cyan: "#5fc4c0",
  white: "#e8e4de",
  brightBlack: "#6b6762",
};

const LIGHT_PALETTE = {
  selectionBackground: "rgba(196,149,106,0.25)",
  black: "#2d2c2a",
  red: "#cc3333",
  green: "#2d7a2d",
  yellow: "#8a6000",
  blue: "#2952a3",
  magenta: "#7a3d8a",
  cyan: "#1a6b6b",
  white: "#f4f3ee",
  brightBlack: "#9e9c98",
};

export function terminalBackgroundOf(themeId: string): string {
  return Object.hasOwn(terminalBackgrounds, themeId) ? terminalBackgrounds[themeId]! : DEFAULT_TERMINAL_BACKGROUND;
}

/** The text colour of a theme when the user has chosen none. */
export function defaultForeground(themeId: string): string {
  return themeId === "light" ? "#2d2c2a" : "#e8e4de";
}

export function buildTerminalTheme(
  themeId: string,
  hasWallpaper: boolean,
  ownCursor: boolean,
  colourId: string,
): ITheme {
  const light = themeId === "light";
  const base = terminalBackgroundOf(themeId);
  const chosen = terminalForegroundColours.find((c) => c.id === colourId);
  const foreground = chosen?.fg ?? defaultForeground(themeId);
  return {
    ...(light ? LIGHT_PALETTE : DARK_PALETTE),
    background: hasWallpaper ? "rgba(0,0,0,0)" : base,
    foreground,
    // A tool that draws its own cursor: the emulator's would show as a second one.
    cursor: ownCursor ? base : foreground,
    cursorAccent: base,
  };
}
