// The launch settings of one agent tool as the dialog edits them. The store keeps only what differs from the
// built-in defaults, so an empty stored field always means "the default", and a default that changes in a later
// version reaches every user who never changed that field.
import type { ToolConfigEntry } from "../api/backendApi";
import { toolInfo } from "../shared/tools";

export const emptyToolConfig: Readonly<ToolConfigEntry> = Object.freeze({
  command: "",
  extra_args: [],
  default_cwd: "",
  history_path: "",
});

/** Whether the program reads the tool's saved sessions, so that its dialog offers the history folder. */
export function readsHistory(toolKey: string): boolean {
  return (toolInfo(toolKey).config?.historyPath ?? "") !== "";
}

export function defaultsFor(toolKey: string): ToolConfigEntry {
  const config = toolInfo(toolKey).config;
  if (config === undefined) return { ...emptyToolConfig, extra_args: [] };
  return { command: config.command, extra_args: [], default_cwd: "", history_path: config.historyPath };
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function texts(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((item): item is string => typeof item === "string") : [];
}

/** The stored entry laid over the defaults: every empty stored field shows its default. */
export function mergeToolConfig(stored: unknown, base: ToolConfigEntry): ToolConfigEntry {
  const s = (stored !== null && typeof stored === "object" ? stored : {}) as Partial<Record<keyof ToolConfigEntry, unknown>>;
  const pick = (key: "command" | "default_cwd" | "history_path"): string => {
    const value = text(s[key]);
    return value !== "" ? value : base[key];
  };
  const args = texts(s.extra_args);
  return {
    command: pick("command"),
    extra_args: args.length > 0 ? args : [...base.extra_args],
    default_cwd: pick("default_cwd"),
    history_path: pick("history_path"),
  };
}

/** "" (or an empty list) for a value equal to its default, the value itself otherwise. */
export function diffFromDefault(value: string, base: string): string;
export function diffFromDefault(value: readonly string[], base: readonly string[]): string[];
export function diffFromDefault(value: string | readonly string[], base: string | readonly string[]): string | string[] {
  if (typeof value === "string") return value === base ? "" : value;
  const list = [...value];
  return list.join("\n") === (base as readonly string[]).join("\n") ? [] : list;
}

/** One argument per non-blank line, each trimmed; blanks inside a line stay (one argument "--model x"). */
export function splitExtraArgs(textArea: string): string[] {
  return textArea
    .split("\n")
    .map((line) => line.trim())
    .filter((line) => line !== "");
}

export interface ToolConfigForm {
  command: string;
  extraArgsText: string;
  defaultCwd: string;
  historyPath: string;
}

/** What Save stores: each trimmed field reduced against its default. */
export function entryToStore(form: ToolConfigForm, base: ToolConfigEntry): ToolConfigEntry {
  return {
    command: diffFromDefault(form.command.trim(), base.command),
    extra_args: diffFromDefault(splitExtraArgs(form.extraArgsText), base.extra_args),
    default_cwd: diffFromDefault(form.defaultCwd.trim(), base.default_cwd),
    history_path: diffFromDefault(form.historyPath.trim(), base.history_path),
  };
}

export function formFromEntry(entry: ToolConfigEntry): ToolConfigForm {
  return {
    command: entry.command,
    extraArgsText: entry.extra_args.join("\n"),
    defaultCwd: entry.default_cwd,
    historyPath: entry.history_path,
  };
}
