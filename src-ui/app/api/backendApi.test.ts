import { afterEach, describe, expect, it } from "vitest";
import { installFakeShell, removeFakeShell } from "../testing/fakeShell";
import { backendApi, type BackendApi, readClipboardText, SHELL_UNAVAILABLE } from "./backendApi";

afterEach(() => removeFakeShell());

const entry = { command: "claude-beta", extra_args: ["--x"], default_cwd: "/w", history_path: "~/h" };

// [what is called, the command the shell must see, the argument object it must see (undefined: none at all)]
const calls: Array<[string, (api: BackendApi) => Promise<unknown>, string, object | undefined]> = [
  ["pickFolder", (a) => a.pickFolder(), "pick_folder", undefined],
  ["windowMinimize", (a) => a.windowMinimize(), "window_minimize", undefined],
  ["windowMaximize", (a) => a.windowMaximize(), "window_maximize", undefined],
  ["windowClose", (a) => a.windowClose(), "window_close", undefined],
  [
    "vadoTerminalStart with everything",
    (a) => a.vadoTerminalStart("s1", "remote", 100, 30, "sakura", "en", '{"host":"h"}', "/w"),
    "vado_terminal_start",
    { sessionId: "s1", tool: "remote", toolData: '{"host":"h"}', cols: 100, rows: 30, themeMode: "sakura", locale: "en", cwd: "/w" },
  ],
  [
    "vadoTerminalStart without locale, data and folder",
    (a) => a.vadoTerminalStart("s1", "claude", 80, 24, "dark"),
    "vado_terminal_start",
    { sessionId: "s1", tool: "claude", toolData: null, cols: 80, rows: 24, themeMode: "dark", locale: null, cwd: null },
  ],
  ["vadoTerminalInput", (a) => a.vadoTerminalInput("s1", "ls\r"), "vado_terminal_input", { sessionId: "s1", data: "ls\r" }],
  ["vadoTerminalRawWrite", (a) => a.vadoTerminalRawWrite("s1", "pw\r"), "vado_terminal_raw_write", { sessionId: "s1", data: "pw\r" }],
  ["vadoTerminalKill", (a) => a.vadoTerminalKill("s1"), "vado_terminal_kill", { sessionId: "s1" }],
  ["vadoTerminalResize", (a) => a.vadoTerminalResize("s1", 132, 40), "vado_terminal_resize", { sessionId: "s1", cols: 132, rows: 40 }],
  [
    "vadoTerminalResume",
    (a) => a.vadoTerminalResume("tab", "claude_native_1", "claude", "tok", 120, 30, "/w"),
    "vado_terminal_resume",
    { sessionId: "tab", savedSessionId: "claude_native_1", tool: "claude", sessionToken: "tok", cols: 120, rows: 30, cwd: "/w" },
  ],
  ["getNativeHistory", (a) => a.getNativeHistory(), "get_native_history", undefined],
  ["checkNetworkPort", (a) => a.checkNetworkPort("example.org", 22), "check_network_port", { host: "example.org", port: 22 }],
  ["checkToolsInstalled", (a) => a.checkToolsInstalled(), "check_tools_installed", undefined],
  ["saveClipboardImage", (a) => a.saveClipboardImage("AAAA", "png"), "save_clipboard_image", { dataBase64: "AAAA", extension: "png" }],
  ["listDrives", (a) => a.listDrives(), "list_drives", undefined],
  ["listDirectory", (a) => a.listDirectory("/home"), "list_directory", { path: "/home" }],
  ["fsDelete", (a) => a.fsDelete("/home/u/x"), "fs_delete", { path: "/home/u/x" }],
  ["fsRename", (a) => a.fsRename("/home/u/x", "y"), "fs_rename", { path: "/home/u/x", newName: "y" }],
  ["fsPaste", (a) => a.fsPaste("cut", "/a/b/c", "/a/d/e"), "fs_paste", { action: "cut", srcPath: "/a/b/c", targetDir: "/a/d/e" }],
  ["showInFolder", (a) => a.showInFolder("/home/u/x"), "show_in_folder", { path: "/home/u/x" }],
  ["listJsdosBundles", (a) => a.listJsdosBundles(), "list_jsdos_bundles", undefined],
  ["readJsdosBundle", (a) => a.readJsdosBundle("/p/g.jsdos"), "read_jsdos_bundle", { path: "/p/g.jsdos" }],
  ["saveJsdosBundle", (a) => a.saveJsdosBundle("g.jsdos", [1, 2]), "save_jsdos_bundle", { name: "g.jsdos", data: [1, 2] }],
  ["loadTasks", (a) => a.loadTasks(), "load_tasks", undefined],
  ["saveTasks", (a) => a.saveTasks("[]"), "save_tasks", { data: "[]" }],
  ["savePassword", (a) => a.savePassword("h", "u", "p"), "save_password", { host: "h", username: "u", password: "p" }],
  ["loadPassword", (a) => a.loadPassword("h", "u"), "load_password", { host: "h", username: "u" }],
  ["deletePassword", (a) => a.deletePassword("h", "u"), "delete_password", { host: "h", username: "u" }],
  ["openUrl", (a) => a.openUrl("https://example.org"), "open_url", { url: "https://example.org" }],
  ["checkSkillInstalled", (a) => a.checkSkillInstalled("pennox"), "check_skill_installed", { name: "pennox" }],
  ["writeSkillFile", (a) => a.writeSkillFile("a/b.md", [104, 105]), "write_skill_file", { relPath: "a/b.md", bytes: [104, 105] }],
  ["checkPennoxReportExists", (a) => a.checkPennoxReportExists(), "check_pennox_report_exists", undefined],
  ["checkPennoxReportMtime", (a) => a.checkPennoxReportMtime(), "check_pennox_report_mtime", undefined],
  ["startFsWatcher", (a) => a.startFsWatcher("/w"), "start_fs_watcher", { path: "/w" }],
  ["stopFsWatcher", (a) => a.stopFsWatcher(), "stop_fs_watcher", undefined],
  ["enableMultiAgentMode", (a) => a.enableMultiAgentMode("/w", ["claude", "codex"]), "enable_multi_agent_mode", { workspace: "/w", tools: ["claude", "codex"] }],
  ["disableMultiAgentMode", (a) => a.disableMultiAgentMode("/w"), "disable_multi_agent_mode", { workspace: "/w" }],
  ["startHyperAgentServer", (a) => a.startHyperAgentServer(), "start_hyper_agent_server", undefined],
  ["getHyperAgentEndpoint", (a) => a.getHyperAgentEndpoint(), "get_hyper_agent_endpoint", undefined],
  ["getToolConfig", (a) => a.getToolConfig("claude"), "get_tool_config", { tool: "claude" }],
  ["getAllToolConfigs", (a) => a.getAllToolConfigs(), "get_all_tool_configs", undefined],
  ["setToolConfig", (a) => a.setToolConfig("claude", entry), "set_tool_config", { tool: "claude", entry }],
];

describe("backendApi inside the shell", () => {
  it.each(calls)("%s sends %s with its argument object", async (_name, call, command, args) => {
    const answer = { from: command };
    const shell = installFakeShell({ [command]: () => answer });

    await expect(call(backendApi)).resolves.toBe(answer);

    expect(shell.invoke).toHaveBeenCalledOnce();
    // Exactly the expected arguments: a method without arguments must not even send an empty object.
    expect(shell.invoke.mock.calls[0]).toEqual(args === undefined ? [command] : [command, args]);
  });

  it("has a call in this table for every method", () => {
    const tested = new Set(calls.map(([name]) => name.split(" ")[0]));
    expect([...tested].sort()).toEqual(Object.keys(backendApi).sort());
  });

  it.each([
    ["saveJsdosBundle", () => backendApi.saveJsdosBundle("g.jsdos", new Uint8Array([0, 7, 255])), "save_jsdos_bundle", "data"],
    ["writeSkillFile", () => backendApi.writeSkillFile("x", new TextEncoder().encode("hé")), "write_skill_file", "bytes"],
  ] as const)("%s sends typed bytes as a JSON array of numbers", async (_name, call, command, key) => {
    const shell = installFakeShell({ [command]: () => null });
    await call();
    const sent = shell.invoke.mock.calls[0]![1] as Record<string, unknown>;
    expect(Array.isArray(sent[key])).toBe(true);
    expect(JSON.stringify(sent[key])).toBe(key === "data" ? "[0,7,255]" : "[104,195,169]");
  });

  it("passes the backend's error text on unchanged", async () => {
    installFakeShell({
      vado_terminal_input: () => {
        throw "No active terminal session for id: s9";
      },
    });
    await expect(backendApi.vadoTerminalInput("s9", "x")).rejects.toBe("No active terminal session for id: s9");
  });
});

describe("outside the shell", () => {
  it("rejects commands with the channel-unavailable text and reads an empty clipboard", async () => {
    await expect(backendApi.loadTasks()).rejects.toBe(SHELL_UNAVAILABLE);
    await expect(backendApi.vadoTerminalStart("s", "claude", 80, 24, "dark")).rejects.toBe(SHELL_UNAVAILABLE);
    await expect(readClipboardText()).resolves.toBe("");
  });
});
