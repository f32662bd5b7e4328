// The design-token tables. This file is the one source of the token values: tokens.css is generated from it by
// buildTokenCss() (themes.test.ts fails when the two differ; `npx vitest run -u src-ui/app/theme` rewrites the
// CSS), and code that needs a colour outside CSS (the terminal's background) reads it from here.

export const THEME_IDS = ["dark", "light", "cappuccino", "sakura", "lavender", "mint", "obsidian", "cobalt", "moss"] as const;
export const SHAPE_IDS = ["soft", "slab", "sharp", "blade", "panel"] as const;
export const ICON_THEME_IDS = [
  "outline",
  "material",
  "vscode-icons",
  "catppuccin-mocha",
  "devicon",
  "fluent",
  "symbols",
  "tasven",
] as const;

export type ThemeId = (typeof THEME_IDS)[number];
export type ShapeId = (typeof SHAPE_IDS)[number];
export type IconThemeId = (typeof ICON_THEME_IDS)[number];

export const DEFAULT_THEME: ThemeId = "dark";
export const DEFAULT_SHAPE: ShapeId = "panel";
export const DEFAULT_ICON_THEME: IconThemeId = "devicon";

export function isThemeId(value: unknown): value is ThemeId {
  return typeof value === "string" && (THEME_IDS as readonly string[]).includes(value);
}

export function isShapeId(value: unknown): value is ShapeId {
  return typeof value === "string" && (SHAPE_IDS as readonly string[]).includes(value);
}

export function isIconThemeId(value: unknown): value is IconThemeId {
  return typeof value === "string" && (ICON_THEME_IDS as readonly string[]).includes(value);
}

/** The 25 tokens every theme block declares, in declaration order. */
export const THEME_TOKEN_NAMES = [
  "--bg-app",
  "--bg-panel",
  "--bg-card",
  "--bg-input",
  "--bg-input-focus",
  "--bg-hover",
  "--bg-active",
  "--border",
  "--border-input",
  "--border-focus",
  "--text-1",
  "--text-2",
  "--text-3",
  "--accent",
  "--accent-hover",
  "--accent-active",
  "--accent-bg",
  "--green",
  "--red",
  "--blue",
  "--shadow-panel",
  "--glass-blur",
  "--shadow-rgb",
  "--bg-titlebar",
  "--bg-terminal",
] as const;

export type ThemeTokenName = (typeof THEME_TOKEN_NAMES)[number];
export type TokenMap = Record<string, string>;

// One row per token, one column per theme in THEME_IDS order. A table this shape is easy to check against the
// design sheet column by column; themeTokenTable() turns it into per-theme records.
type Row = readonly [string, string, string, string, string, string, string, string, string];
const COLOURS: Readonly<Record<Exclude<ThemeTokenName, "--shadow-panel" | "--bg-terminal">, Row>> = {
  //                    dark         light        cappuccino   sakura       lavender     mint         obsidian     cobalt       moss
  "--bg-app": ["#1a1917", "#fafaf7", "#1a1a1a", "#1a1520", "#1a1826", "#0f1e1c", "#0a0a0a", "#0a1020", "#0b1612"],
  "--bg-panel": ["#22201e", "#ffffffb3", "#252525", "#221b28", "#221f2e", "#142623", "#111", "#0f1628", "#101c18"],
  "--bg-card": ["#ffffff08", "#fff", "#ffffff08", "#f8b4c809", "#c8b6ff09", "#7ae8c809", "#ffffff05", "#a0bee606", "#a0c8b406"],
  "--bg-input": ["#292624", "#fff", "#3a3a3a", "#2a2230", "#2a2638", "#1a2e2a", "#181818", "#141c32", "#152320"],
  "--bg-input-focus": ["#312e2b", "#fff", "#444", "#322838", "#322d42", "#203832", "#1e1e1e", "#1a233c", "#1a2a26"],
  "--bg-hover": ["#ffffff0d", "#0000000a", "#ffffff0d", "#f8b4c80f", "#c8b6ff0f", "#7ae8c80f", "#ffffff09", "#a0bee60b", "#a0c8b40b"],
  "--bg-active": ["#ffffff14", "#00000014", "#ffffff14", "#f8b4c81a", "#c8b6ff1a", "#7ae8c81a", "#ffffff0f", "#a0bee613", "#a0c8b413"],
  "--border": ["#ffffff0a", "#0000001a", "#333", "#f8b4c80f", "#c8b6ff12", "#7ae8c812", "#ffffff0b", "#a0bee60f", "#a0c8b40f"],
  "--border-input": ["#ffffff0f", "#00000024", "#3a3a3a", "#f8b4c817", "#c8b6ff1a", "#7ae8c81a", "#fff1", "#a0bee617", "#a0c8b417"],
  "--border-focus": ["#ffffff26", "#c4956a73", "#555", "#f8b4c866", "#c8b6ff61", "#7ae8c861", "#fff3", "#5a85b880", "#6a987880"],
  "--text-1": ["#e4e1db", "#1a1816", "#ccc", "#f0e4ea", "#e8e4f2", "#e0f0ea", "#d0d0d0", "#d0d6e2", "#d0d6d2"],
  "--text-2": ["#aca79e", "#4a4844", "gray", "#c4b0bc", "#b8b0cc", "#a0c4b8", "#8a8a8a", "#8e99b0", "#8ea094"],
  "--text-3": ["#807b74", "#737170", "#555", "#8a7684", "#7e7890", "#688478", "#5a5a5a", "#5a6478", "#5a6860"],
  "--accent": ["#c4956a", "#a87246", "#4a4a4a", "#f8b4c8", "#c8b6ff", "#7ae8c8", "#5a5a5a", "#5a85b8", "#6a9878"],
  "--accent-hover": ["#d4a57a", "#976237", "#5a5a5a", "#ffc6d6", "#d8c8ff", "#94f2d6", "#6e6e6e", "#6e97c8", "#7ea98a"],
  "--accent-active": ["#b5865c", "#855228", "#3a3a3a", "#e89cb4", "#b0a0ec", "#60d0b0", "#4a4a4a", "#4a73a3", "#568366"],
  "--accent-bg": ["#c4956a1f", "#a872461a", "#ffffff0d", "#f8b4c824", "#c8b6ff21", "#7ae8c821", "#ffffff0f", "#5a85b824", "#6a987821"],
  "--green": ["#7ec77e", "#34c759", "#4ec9b0", "#a8dcc0", "#a8d4b8", "#7ae8c8", "#7fb07f", "#7fa8b8", "#6a9878"],
  "--red": ["#e07070", "#ff3b30", "#f14c4c", "#ff8098", "#f09090", "#ff8878", "#d07070", "#c88888", "#c88878"],
  "--blue": ["#78a8d4", "#78a8d4", "#569cd6", "#b4a8e0", "#a0b8e4", "#78c8d4", "#6ea0cc", "#7ea4cc", "#7ea4a4"],
  "--glass-blur": ["blur(24px)", "blur(28px)", "blur(24px)", "blur(24px)", "blur(24px)", "blur(24px)", "blur(24px)", "blur(24px)", "blur(24px)"],
  "--shadow-rgb": ["196, 149, 106", "0, 0, 0", "160, 160, 160", "248, 180, 200", "200, 182, 255", "122, 232, 200", "160, 160, 160", "90, 133, 184", "106, 152, 120"],
  "--bg-titlebar": ["#0000001a", "#00000008", "#00000059", "#00000026", "#00000026", "#00000026", "#0006", "#00000047", "#0000003d"],
};

// The two colours of each theme's panel shadow: a wide soft one and a close one under it.
const SHADOW_COLOURS: Readonly<Record<ThemeId, readonly [string, string]>> = {
  dark: ["#0000004d", "#00000026"],
  light: ["#0000000f", "#00000008"],
  cappuccino: ["#0009", "#0006"],
  sakura: ["#280a1e73", "#14050f33"],
  lavender: ["#140f2873", "#0a081433"],
  mint: ["#000f0c73", "#00080633"],
  obsidian: ["#000000bf", "#0000008c"],
  cobalt: ["#00020aa6", "#00010666"],
  moss: ["#020a0799", "#01050459"],
};

/** The 25 token values of one theme, as its `[data-theme]` block declares them. */
export function themeTokens(theme: ThemeId): Record<ThemeTokenName, string> {
  const column = THEME_IDS.indexOf(theme);
  const [wide, close] = SHADOW_COLOURS[theme];
  const out = {} as Record<ThemeTokenName, string>;
  for (const name of THEME_TOKEN_NAMES) {
    if (name === "--shadow-panel") out[name] = `0 16px 48px ${wide}, 0 4px 16px ${close}`;
    else if (name === "--bg-terminal") out[name] = (COLOURS["--bg-app"] as Row)[column] as string;
    else out[name] = (COLOURS[name] as Row)[column] as string;
  }
  return out;
}

/** The terminal emulator's background per theme; the same colour as the theme's `--bg-terminal`. */
export function terminalBackground(theme: ThemeId): string {
  return themeTokens(theme)["--bg-terminal"];
}

const FONT_SANS =
  '"Inter", -apple-system, BlinkMacSystemFont, "PingFang SC", "Noto Sans SC", "Noto Sans KR", "Noto Sans JP", "Hiragino Sans GB", "Microsoft YaHei", ' +
  '"Segoe UI", Roboto, Helvetica, Arial, sans-serif, "Apple Color Emoji", "Segoe UI Emoji", "Segoe UI Symbol"';
const FONT_SERIF =
  '"Lora", ui-serif, Georgia, Cambria, "Times New Roman", "PingFang SC", "Noto Sans SC", "Noto Sans KR", "Noto Sans JP", "Hiragino Sans GB", ' +
  '"Microsoft YaHei", sans-serif';
const FONT_MONO = '"Cascadia Code", "Cascadia Mono", "SF Mono", Menlo, Monaco, Consolas, "Courier New", monospace';

/** Theme-independent tokens of the root element. */
export const ROOT_TOKENS: Readonly<TokenMap> = {
  "--font": FONT_SANS,
  "--font-serif": FONT_SERIF,
  "--mono": FONT_MONO,
  "--radius-xs": "4px",
  "--radius-sm": "8px",
  "--radius-md": "16px",
  "--radius-lg": "24px",
  "--radius-pill": "9999px",
  "--transition": ".2s ease",
  "--w-left": "320px",
  "--w-right": "320px",
  "--gap": "16px",
  "--shape-radius-tab": "10px 10px 0 0",
  "--shape-radius-panel": "var(--radius-md)",
  "--shape-radius-btn": "var(--radius-sm)",
  "--shape-radius-pill": "var(--radius-pill)",
  "--shape-edge-light-top": "transparent",
  "--shape-edge-light-bottom": "transparent",
  "--shape-accent-stripe-width": "0px",
};

function shapeBlock(
  radii: readonly [string, string, string, string, string],
  tab: string,
  panel: string,
  btn: string,
  pill: string,
  edgeTop: string,
  edgeBottom: string,
  stripe: string,
): TokenMap {
  return {
    "--radius-xs": radii[0],
    "--radius-sm": radii[1],
    "--radius-md": radii[2],
    "--radius-lg": radii[3],
    "--radius-pill": radii[4],
    "--shape-radius-tab": tab,
    "--shape-radius-panel": panel,
    "--shape-radius-btn": btn,
    "--shape-radius-pill": pill,
    "--shape-edge-light-top": edgeTop,
    "--shape-edge-light-bottom": edgeBottom,
    "--shape-accent-stripe-width": stripe,
  };
}

const SQUARE = ["0px", "0px", "0px", "0px", "0px"] as const;

/** The radius and edge tokens each `[data-shape]` block declares. */
export const SHAPE_TOKENS: Readonly<Record<ShapeId, Readonly<TokenMap>>> = {
  soft: shapeBlock(["4px", "8px", "16px", "24px", "9999px"], "10px 10px 0 0", "16px", "8px", "9999px", "transparent", "transparent", "0px"),
  slab: shapeBlock(["2px", "3px", "4px", "6px", "4px"], "3px 3px 0 0", "4px", "3px", "4px", "#ffffff12", "#00000059", "0px"),
  sharp: shapeBlock(SQUARE, "0", "0", "0", "0", "transparent", "transparent", "0px"),
  blade: shapeBlock(SQUARE, "0", "0", "0", "0", "transparent", "transparent", "1px"),
  panel: shapeBlock(SQUARE, "0", "0", "0", "0", "transparent", "transparent", "0px"),
};

// The "panel" shape flattens every theme: surfaces take the app background, hairlines become one visible grey
// (a dark one on the light theme, where a white hairline would vanish) and panels cast no shadow.
const PANEL_FLAT_SURFACES = ["--bg-panel", "--bg-card", "--bg-input", "--bg-input-focus", "--bg-titlebar", "--bg-terminal"];
const PANEL_FLAT: Readonly<TokenMap> = {
  ...Object.fromEntries(PANEL_FLAT_SURFACES.map((name) => [name, "var(--bg-app)"])),
  "--border": "#ffffff24",
  "--border-input": "#ffffff24",
  "--shadow-panel": "none",
};
const PANEL_FLAT_LIGHT: Readonly<TokenMap> = { "--border": "#00000024", "--border-input": "#00000024" };

/**
 * Every token the root element ends up with for one theme and shape, `var()` references resolved: what a
 * component sees. The CSS cascade of tokens.css must produce exactly this (themes.test.ts checks it).
 */
export function effectiveTokens(theme: ThemeId, shape: ShapeId): TokenMap {
  const declared: TokenMap = { ...ROOT_TOKENS, ...themeTokens(theme), ...SHAPE_TOKENS[shape] };
  if (shape === "panel") Object.assign(declared, PANEL_FLAT, theme === "light" ? PANEL_FLAT_LIGHT : {});
  return resolveVars(declared);
}

/** Replaces `var(--name)` by the named token's value (tokens refer to each other at most one level deep). */
export function resolveVars(tokens: TokenMap): TokenMap {
  const out: TokenMap = {};
  for (const [name, value] of Object.entries(tokens)) {
    out[name] = value.replace(/var\((--[a-z0-9-]+)\)/g, (whole, ref: string) => tokens[ref] ?? whole);
  }
  return out;
}

function block(selector: string, tokens: TokenMap): string {
  const lines = Object.entries(tokens).map(([name, value]) => `  ${name}: ${value};`);
  return `${selector} {\n${lines.join("\n")}\n}\n`;
}

/**
 * The token layer as CSS text, the content of tokens.css. Selector weights matter: a theme block is one
 * attribute, a shape block `html` plus one attribute, so a shape's radii and the panel shape's flattening always
 * win over the theme whatever the order; the light-panel borders carry two attributes and win over both.
 */
export function buildTokenCss(): string {
  const parts = [
    "/* Generated from themes.ts by buildTokenCss(); do not edit by hand (npx vitest run -u src-ui/app/theme). */\n",
    block(":root", ROOT_TOKENS),
  ];
  for (const theme of THEME_IDS) parts.push(block(`[data-theme="${theme}"]`, themeTokens(theme)));
  for (const shape of SHAPE_IDS) parts.push(block(`html[data-shape="${shape}"]`, SHAPE_TOKENS[shape]));
  parts.push(block('html[data-shape="panel"]', PANEL_FLAT));
  parts.push(block('html[data-shape="panel"][data-theme="light"]', PANEL_FLAT_LIGHT));
  return parts.join("\n");
}

/** Icon themes drawn as a mask filled with the accent colour: their glyphs are single-colour outlines. */
export const MASK_TINT_THEMES: readonly string[] = ["devicon"];
