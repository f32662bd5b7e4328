import { describe, expect, it } from "vitest";
import type { ToolConfigEntry } from "../api/backendApi";
import {
  defaultsFor,
  diffFromDefault,
  emptyToolConfig,
  entryToStore,
  formFromEntry,
  mergeToolConfig,
  splitExtraArgs,
} from "./toolConfigModel";

const entry = (over: Partial<ToolConfigEntry> = {}): ToolConfigEntry => ({ ...emptyToolConfig, extra_args: [], ...over });

describe("mergeToolConfig", () => {
  const claude = defaultsFor("claude");
  it.each<[string, unknown, ToolConfigEntry]>([
    ["nothing stored shows every default", entry(), claude],
    [
      "stored fields win, empty ones fall back",
      entry({ command: "/opt/claude", extra_args: ["--verbose"], default_cwd: "/work" }),
      { command: "/opt/claude", extra_args: ["--verbose"], default_cwd: "/work", history_path: "~/.claude/projects" },
    ],
    ["an empty list keeps the default list", entry({ history_path: "/h" }), { ...claude, history_path: "/h" }],
    ["a missing or ill-typed answer is nothing stored", null, claude],
    ["ill-typed fields count as empty", { command: 5, extra_args: "x", history_path: null }, claude],
  ])("%s", (_name, stored, expected) => {
    expect(mergeToolConfig(stored, claude)).toEqual(expected);
  });

  it("tools outside the table have all-empty defaults", () => {
    expect(defaultsFor("terminal")).toEqual(emptyToolConfig);
    expect(defaultsFor("toString")).toEqual(emptyToolConfig);
    expect(defaultsFor("qwen")).toEqual(entry({ command: "qwen" }));
  });

  it("hands out copies: editing one dialog's defaults never changes the table", () => {
    defaultsFor("codex").extra_args.push("--x");
    expect(defaultsFor("codex").extra_args).toEqual([]);
  });
});

describe("what Save stores", () => {
  const claude = defaultsFor("claude");
  it.each<[string, Partial<ReturnType<typeof formFromEntry>>, ToolConfigEntry]>([
    ["unchanged defaults store an all-empty entry", {}, entry()],
    ["the default command typed again is empty", { command: "  claude " }, entry()],
    ["a changed command is stored trimmed", { command: "  claude --verbose  " }, entry({ command: "claude --verbose" })],
    [
      "one argument per non-blank line, each trimmed, inner blanks kept",
      { extraArgsText: "\n  --model x \n\n\t--debug\n  \n" },
      entry({ extra_args: ["--model x", "--debug"] }),
    ],
    ["folder text is trimmed", { defaultCwd: " /srv/app " }, entry({ default_cwd: "/srv/app" })],
    ["a cleared history field means the default", { historyPath: "  " }, entry({ history_path: "" })],
    ["a changed history folder is stored", { historyPath: "/data/h" }, entry({ history_path: "/data/h" })],
  ])("%s", (_name, edits, expected) => {
    expect(entryToStore({ ...formFromEntry(claude), ...edits }, claude)).toEqual(expected);
  });

  it("lists compare by their items", () => {
    expect(diffFromDefault(["a", "b"], ["a", "b"])).toEqual([]);
    expect(diffFromDefault(["a"], ["a", "b"])).toEqual(["a"]);
    expect(diffFromDefault(["b", "a"], ["a", "b"])).toEqual(["b", "a"]);
    expect(diffFromDefault("x", "x")).toBe("");
    expect(diffFromDefault("", "x")).toBe("");
  });

  it("splits only at line feeds", () => {
    expect(splitExtraArgs("--a=1 --b=2\r\n--c")).toEqual(["--a=1 --b=2", "--c"]);
  });
});
