// One method per backend command. Each builds a fresh argument object (camelCase keys) and returns the command's
// promise untouched: callers decide whether a failure is ignored, logged or shown, and outside the shell every
// call rejects with the channel-unavailable text of the page API.
import { invokeCommand, isShellPresent } from "./pageApi";

export {
  copyToClipboard,
  invokeCommand,
  isShellPresent,
  listen,
  readClipboardText,
  SHELL_UNAVAILABLE,
  type Unlisten,
} from "./pageApi";

// Records keep the backend's snake_case field names.

export interface SavedSession {
  id: string;
  name: string;
  tool: string;
  cwd: string;
  session_token: string | null;
  saved_at: string;
  file_path: string | null;
  turn_count: number | null;
}

export interface DriveInfo {
  path: string;
  label: string;
  kind: "desktop" | "downloads" | "documents" | "pictures" | "music" | "videos" | "home" | "drive";
}

export interface DirEntry {
  name: string;
  path: string;
  is_dir: boolean;
  size: number;
}

/** The one camelCase record of the backend. */
export interface FsRefreshPayload {
  dirPath: string;
}

export interface JsdosBundle {
  name: string;
  path: string;
  size: number;
}

export interface ToolConfigEntry {
  command: string;
  extra_args: string[];
  default_cwd: string;
  history_path: string;
}

export interface MultiAgentModeReport {
  ok: boolean;
  warnings: string[];
}

export interface McpEndpoint {
  url: string;
  port: number;
  pid: number;
  started_at: number;
}

export interface HyperAgentStatus {
  endpoint: McpEndpoint;
}

export type FsPasteAction = "copy" | "cut";

/** Bytes as they cross the channel: a JSON array of numbers 0-255. */
export type ByteList = ArrayLike<number> | readonly number[];

/**
 * The page API looks the shell's object up on every call, so a page object that appears after the bundle loaded is
 * found without help; kept for the layout's one delayed call. Returns whether a command channel exists now.
 */
export function ensureCommandChannel(): boolean {
  return isShellPresent();
}

export const backendApi = {
  pickFolder: () => invokeCommand<string | null>("pick_folder"),

  windowMinimize: () => invokeCommand<null>("window_minimize"),
  windowMaximize: () => invokeCommand<null>("window_maximize"),
  windowClose: () => invokeCommand<null>("window_close"),

  vadoTerminalStart: (
    sessionId: string,
    tool: string,
    cols: number,
    rows: number,
    themeMode: string,
    locale?: string | null,
    toolData?: string | null,
    cwd?: string | null,
  ) =>
    invokeCommand<null>("vado_terminal_start", {
      sessionId,
      tool,
      toolData: toolData ?? null,
      cols,
      rows,
      themeMode,
      locale: locale ?? null,
      cwd: cwd ?? null,
    }),
  vadoTerminalInput: (sessionId: string, data: string) =>
    invokeCommand<null>("vado_terminal_input", { sessionId, data }),
  vadoTerminalRawWrite: (sessionId: string, data: string) =>
    invokeCommand<null>("vado_terminal_raw_write", { sessionId, data }),
  vadoTerminalKill: (sessionId: string) => invokeCommand<null>("vado_terminal_kill", { sessionId }),
  vadoTerminalResize: (sessionId: string, cols: number, rows: number) =>
    invokeCommand<null>("vado_terminal_resize", { sessionId, cols, rows }),
  vadoTerminalResume: (
    sessionId: string,
    savedSessionId: string,
    tool: string,
    sessionToken: string,
    cols: number,
    rows: number,
    cwd: string,
  ) =>
    invokeCommand<null>("vado_terminal_resume", { sessionId, savedSessionId, tool, sessionToken, cols, rows, cwd }),

  getNativeHistory: () => invokeCommand<SavedSession[]>("get_native_history"),

  checkNetworkPort: (host: string, port: number) => invokeCommand<boolean>("check_network_port", { host, port }),
  checkToolsInstalled: () => invokeCommand<Record<string, boolean>>("check_tools_installed"),
  saveClipboardImage: (dataBase64: string, extension: string) =>
    invokeCommand<string>("save_clipboard_image", { dataBase64, extension }),

  listDrives: () => invokeCommand<DriveInfo[]>("list_drives"),
  listDirectory: (path: string) => invokeCommand<DirEntry[]>("list_directory", { path }),
  fsDelete: (path: string) => invokeCommand<null>("fs_delete", { path }),
  fsRename: (path: string, newName: string) => invokeCommand<null>("fs_rename", { path, newName }),
  fsPaste: (action: FsPasteAction, srcPath: string, targetDir: string) =>
    invokeCommand<null>("fs_paste", { action, srcPath, targetDir }),
  showInFolder: (path: string) => invokeCommand<null>("show_in_folder", { path }),

  listJsdosBundles: () => invokeCommand<JsdosBundle[]>("list_jsdos_bundles"),
  readJsdosBundle: (path: string) => invokeCommand<number[]>("read_jsdos_bundle", { path }),
  // A typed array would serialise as an object keyed by index; the backend wants a plain array.
  saveJsdosBundle: (name: string, bytes: ByteList) =>
    invokeCommand<null>("save_jsdos_bundle", { name, data: Array.from(bytes) }),

  loadTasks: () => invokeCommand<string>("load_tasks"),
  saveTasks: (data: string) => invokeCommand<null>("save_tasks", { data }),

  savePassword: (host: string, username: string, password: string) =>
    invokeCommand<null>("save_password", { host, username, password }),
  loadPassword: (host: string, username: string) => invokeCommand<string | null>("load_password", { host, username }),
  deletePassword: (host: string, username: string) => invokeCommand<null>("delete_password", { host, username }),

  openUrl: (url: string) => invokeCommand<null>("open_url", { url }),

  checkSkillInstalled: (name: string) => invokeCommand<boolean>("check_skill_installed", { name }),
  // Converted like `saveJsdosBundle`'s data: callers naturally hold a TextEncoder's Uint8Array here.
  writeSkillFile: (relPath: string, bytes: ByteList) =>
    invokeCommand<null>("write_skill_file", { relPath, bytes: Array.from(bytes) }),
  checkPennoxReportExists: () => invokeCommand<boolean>("check_pennox_report_exists"),
  checkPennoxReportMtime: () => invokeCommand<number>("check_pennox_report_mtime"),

  startFsWatcher: (path: string) => invokeCommand<null>("start_fs_watcher", { path }),
  stopFsWatcher: () => invokeCommand<null>("stop_fs_watcher"),

  enableMultiAgentMode: (workspace: string, tools: string[]) =>
    invokeCommand<MultiAgentModeReport>("enable_multi_agent_mode", { workspace, tools }),
  disableMultiAgentMode: (workspace: string) =>
    invokeCommand<MultiAgentModeReport>("disable_multi_agent_mode", { workspace }),
  startHyperAgentServer: () => invokeCommand<HyperAgentStatus>("start_hyper_agent_server"),
  getHyperAgentEndpoint: () => invokeCommand<McpEndpoint | null>("get_hyper_agent_endpoint"),

  getToolConfig: (tool: string) => invokeCommand<ToolConfigEntry>("get_tool_config", { tool }),
  getAllToolConfigs: () => invokeCommand<Record<string, ToolConfigEntry>>("get_all_tool_configs"),
  setToolConfig: (tool: string, entry: ToolConfigEntry) =>
    invokeCommand<null>("set_tool_config", { tool, entry }),
} as const;

export type BackendApi = typeof backendApi;
