// What each tool a tab can hold is, in one place: its name, where it can be launched from, how its tab is titled,
// whether its agent reports a status, whether it has a local folder, and which grid it is. Views ask this table
// instead of comparing tool keys; a tool key it does not know gets the plain terminal's answers.

export type LaunchType = "ai-cli" | "utility";

/** How a tool's icon is drawn: a letter on a tile of its colour, an image of its own, or one of the program's glyphs. */
export type ToolMark =
  | { letter: string; fill: string }
  | { image: string; fit: "cover" | "contain" }
  | { drawn: "system-shell" | "program" | "hub" | "clock" | "gamepad" };

export interface ToolInfo {
  /** Its icon; a grid's is drawn from its kind and panes. */
  mark?: ToolMark;
  /** A product name, shown as it stands in every language. */
  name?: string;
  /** A translation key, for names that are words of the interface language. */
  nameKey?: string;
  /**
   * Listed by the launchpad and the library; `requiresCwd`: it starts in a folder the user picks. `opens`: its card
   * opens the product's course in the browser or the one Hyper Agent tab instead of starting it in the tab, or
   * starts the personality test, whose first step takes over the tab.
   */
  launch?: { type: LaunchType; requiresCwd: boolean; opens?: "course" | "hyper-agent-tab" | "personality-test" };
  /**
   * The library's gear button edits its launch settings; these are the defaults: the command, and the folder of its
   * saved sessions, empty for a tool whose history the program does not read.
   */
  config?: { command: string; historyPath: string };
  /** Its tab is titled by its folder when it has one, by its name otherwise. */
  titledByFolder?: boolean;
  /** Its agent's hooks report working / waiting for input (the tab's dots) and when the user submitted a line. */
  reportsStatus?: boolean;
  /** It draws its own cursor: the emulator's would show as a second one, and does not blink. */
  ownCursor?: boolean;
  /** Works from its own configuration or another machine: the Explorer has no local folder to show for it. */
  noWorkspace?: boolean;
  /** A grid of agent panes sharing MCP servers, or of independent split panes. */
  grid?: { kind: "agents" | "split"; panes: 2 | 3 | 4 };
  /** The history list draws its own mark for its sessions. */
  historyMark?: boolean;
  /** What its tab shows instead of a terminal: the chat reader, a game, or the Hyper Agent panel (one tab of each). */
  view?: "chat" | "game" | "hub";
  /** One of the personality test's two steps: titled with the step's number, its tab always busy. */
  testStep?: 1 | 2;
  /** Its tab data names another machine and how to reach it (protocol, host, user, a password). */
  remote?: boolean;
  /** The system's own shell: always there, so never checked for, and quicker to show its prompt than an agent. */
  systemShell?: boolean;
}

/** Every tool key, in the order the launchpad and the library list the launchable ones. */
export const TOOLS = {
  claude: {
    mark: { letter: "C", fill: "#D97757" },
    name: "Claude Code",
    launch: { type: "ai-cli", requiresCwd: true },
    config: { command: "claude", historyPath: "~/.claude/projects" },
    titledByFolder: true,
    reportsStatus: true,
    ownCursor: true,
    historyMark: true,
  },
  opencode: {
    mark: { image: "/icons/tools/opencode.svg", fit: "cover" },
    name: "OpenCode",
    launch: { type: "ai-cli", requiresCwd: true },
    config: { command: "opencode", historyPath: "~/.local/share/opencode" },
    titledByFolder: true,
    historyMark: true,
  },
  openclaw: {
    mark: { letter: "O", fill: "#E2553F" },
    name: "OpenClaw",
    launch: { type: "ai-cli", requiresCwd: false },
    config: { command: "openclaw", historyPath: "~/.openclaw/agents" },
    noWorkspace: true,
  },
  codex: {
    mark: { letter: "X", fill: "#0E9F94" },
    name: "Codex CLI",
    launch: { type: "ai-cli", requiresCwd: true },
    config: { command: "codex", historyPath: "~/.codex/sessions" },
    titledByFolder: true,
    historyMark: true,
  },
  gemini: {
    mark: { letter: "G", fill: "#4C7CF0" },
    name: "Gemini CLI",
    launch: { type: "ai-cli", requiresCwd: true },
    config: { command: "gemini", historyPath: "~/.gemini/tmp" },
    titledByFolder: true,
    historyMark: true,
  },
  qwen: {
    mark: { letter: "Q", fill: "#7C5CFF" },
    name: "Qwen Code",
    launch: { type: "ai-cli", requiresCwd: true },
    config: { command: "qwen", historyPath: "" },
    titledByFolder: true,
    historyMark: true,
  },
  hermes: {
    mark: { image: "/icons/tools/hermes.svg", fit: "cover" },
    name: "Hermes Agent",
    launch: { type: "ai-cli", requiresCwd: false },
    config: { command: "hermes", historyPath: "~/.hermes/sessions" },
    noWorkspace: true,
    historyMark: true,
  },
  terminal: {
    mark: { drawn: "system-shell" },
    nameKey: "tool.terminal",
    launch: { type: "ai-cli", requiresCwd: true },
    titledByFolder: true,
    systemShell: true,
  },
  "multi-agent": {
    nameKey: "tool.multi_agent",
    launch: { type: "utility", requiresCwd: true },
    titledByFolder: true,
    grid: { kind: "agents", panes: 4 },
  },
  "three-agent": {
    nameKey: "tool.three_agent",
    launch: { type: "utility", requiresCwd: true },
    titledByFolder: true,
    grid: { kind: "agents", panes: 3 },
  },
  "two-agent": {
    nameKey: "tool.two_agent",
    launch: { type: "utility", requiresCwd: true },
    titledByFolder: true,
    grid: { kind: "agents", panes: 2 },
  },
  installer: {
    mark: { drawn: "program" },
    name: "Tasven 101",
    launch: { type: "utility", requiresCwd: false, opens: "course" },
  },
  "four-split": {
    nameKey: "tool.four_split",
    launch: { type: "utility", requiresCwd: false },
    titledByFolder: true,
    grid: { kind: "split", panes: 4 },
  },
  "three-split": {
    nameKey: "tool.three_split",
    launch: { type: "utility", requiresCwd: false },
    titledByFolder: true,
    grid: { kind: "split", panes: 3 },
  },
  "two-split": {
    nameKey: "tool.two_split",
    launch: { type: "utility", requiresCwd: false },
    titledByFolder: true,
    grid: { kind: "split", panes: 2 },
  },
  pennox: {
    mark: { image: "/icons/tools/pennox.svg", fit: "contain" },
    nameKey: "tool.pennox",
    launch: { type: "utility", requiresCwd: false, opens: "personality-test" },
    testStep: 2,
  },
  "hyper-agent": {
    mark: { drawn: "hub" },
    nameKey: "tool.hyper_agent",
    launch: { type: "utility", requiresCwd: false, opens: "hyper-agent-tab" },
    view: "hub",
  },
  remote: { mark: { drawn: "system-shell" }, nameKey: "tool.remote", noWorkspace: true, remote: true },
  // The personality test's first step, before its own tab takes over.
  insights_prerun: {
    mark: { image: "/icons/tools/pennox.svg", fit: "contain" },
    nameKey: "tool.pennox",
    testStep: 1,
  },
  history: { mark: { drawn: "clock" }, view: "chat" },
  arcade: { mark: { drawn: "gamepad" }, view: "game" },
} as const satisfies Readonly<Record<string, ToolInfo>>;

export type ToolKey = keyof typeof TOOLS;

const UNKNOWN: ToolInfo = {};

/** What the tool is; a key the table does not know (or no tool) gets no name and no special behaviour. */
export function toolInfo(key: string | null | undefined): ToolInfo {
  return key != null && Object.hasOwn(TOOLS, key) ? TOOLS[key as ToolKey] : UNKNOWN;
}

/** Only plain keys are looked up, so any translation function with optional placeholders fits. */
export type Translate = (key: string) => string;

/** The one name of a tool everywhere it is shown, or undefined for a tool without one. */
export function toolLabel(key: string | null | undefined, t: Translate): string | undefined {
  const info = toolInfo(key);
  if (info.nameKey !== undefined) return t(info.nameKey);
  return info.name;
}

/** The title of a personality test step ("… (1/2)"), or undefined for any other tool. */
export function testStepTitle(key: string | null | undefined, t: Translate): string | undefined {
  const step = toolInfo(key).testStep;
  return step === undefined ? undefined : `${toolLabel(key, t)} (${step}/2)`;
}

/** The launchable tools, in launch-list order. */
export const LAUNCHABLE_TOOLS: readonly ToolKey[] = (Object.keys(TOOLS) as ToolKey[]).filter((k) => toolInfo(k).launch);

/** The agents a pane of each grid offers, in the pickers' order: an agents grid only those the backend can wire. */
export const PANE_TOOLS: Readonly<Record<"agents" | "split", readonly ToolKey[]>> = {
  agents: ["claude", "codex", "gemini"],
  split: ["claude", "codex", "gemini", "opencode", "openclaw", "hermes"],
};
