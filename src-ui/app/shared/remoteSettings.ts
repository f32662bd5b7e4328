// What the remote form remembers across restarts: the last connection started and the history of targets, under
// the keys and in the text they have always been stored as. Only the store's reducer writes them; the form reads
// them from the store. Passwords live only in the credential store and in the one start request of a tab; nothing
// here stores one.

export type RemoteProtocol = "ssh" | "ws";

/** The last connection started; never holds a password. */
export interface RemoteConfig {
  protocol: RemoteProtocol;
  host: string;
  port: number;
  username: string;
}

/** One target of the history; `port` is the text as typed, so an empty field stays empty. */
export interface RemoteHistoryEntry {
  id: string;
  protocol: RemoteProtocol;
  host: string;
  port: string;
  user: string;
}

export type RemoteTarget = Omit<RemoteHistoryEntry, "id"> & { id?: string };

export const REMOTE_CONFIG_KEY = "tasven_remote_cfg";
export const REMOTE_HISTORY_KEY = "remote_terminal_history";
export const MAX_REMOTE_HISTORY = 10;

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function readJson(key: string): unknown {
  try {
    const raw = storage()?.getItem(key);
    return raw == null ? undefined : JSON.parse(raw);
  } catch {
    return undefined;
  }
}

function writeJson(key: string, value: unknown): void {
  try {
    storage()?.setItem(key, JSON.stringify(value));
  } catch {
    // Quota or disabled storage: the value lives in memory for this page only.
  }
}

function isProtocol(value: unknown): value is RemoteProtocol {
  return value === "ssh" || value === "ws";
}

// ---- Last settings -------------------------------------------------------------------------------------------

/** The last settings as the form fills its fields from them: each member only when present and neither empty nor 0. */
export interface RememberedConfig {
  protocol?: RemoteProtocol;
  host?: string;
  /** As text, as the port field holds it. */
  port?: string;
  username?: string;
}

/** What the form fills in from stored (or just saved) last settings. */
export function rememberedConfig(value: unknown): RememberedConfig {
  if (value === null || typeof value !== "object" || Array.isArray(value)) return {};
  const v = value as Record<string, unknown>;
  const out: RememberedConfig = {};
  if (isProtocol(v.protocol)) out.protocol = v.protocol;
  if (typeof v.host === "string" && v.host !== "") out.host = v.host;
  if ((typeof v.port === "number" && v.port !== 0 && Number.isFinite(v.port)) || (typeof v.port === "string" && v.port !== ""))
    out.port = String(v.port);
  if (typeof v.username === "string" && v.username !== "") out.username = v.username;
  return out;
}

export function loadRemoteConfig(): RememberedConfig {
  return rememberedConfig(readJson(REMOTE_CONFIG_KEY));
}

export function saveRemoteConfig(config: RemoteConfig): void {
  // Built member by member: whatever else the caller's object holds (a password) never reaches the storage.
  const { protocol, host, port, username } = config;
  writeJson(REMOTE_CONFIG_KEY, { protocol, host, port, username });
}

// ---- History -------------------------------------------------------------------------------------------------

export function loadRemoteHistory(): RemoteHistoryEntry[] {
  const value = readJson(REMOTE_HISTORY_KEY);
  if (!Array.isArray(value)) return [];
  const list: RemoteHistoryEntry[] = [];
  for (const item of value) {
    if (item === null || typeof item !== "object") continue;
    const e = item as Record<string, unknown>;
    // An entry the form could not connect to (no id to remove it by, no host) is left out rather than drawn.
    if (typeof e.id !== "string" || typeof e.host !== "string" || e.host === "" || !isProtocol(e.protocol)) continue;
    const port = typeof e.port === "number" ? String(e.port) : typeof e.port === "string" ? e.port : "";
    const user = typeof e.user === "string" ? e.user : "";
    list.push({ id: e.id, protocol: e.protocol, host: e.host, port, user });
  }
  return list.slice(0, MAX_REMOTE_HISTORY);
}

export function saveRemoteHistory(list: readonly RemoteHistoryEntry[]): void {
  writeJson(
    REMOTE_HISTORY_KEY,
    list.map(({ id, protocol, host, port, user }) => ({ id, protocol, host, port, user })),
  );
}

/** The target first (with its own id, or `newId`), no other entry for its host, port and protocol, at most 10. */
export function addRemoteHistory(
  list: readonly RemoteHistoryEntry[],
  target: RemoteTarget,
  newId: () => string,
): RemoteHistoryEntry[] {
  const rest = list.filter((e) => !(e.host === target.host && e.port === target.port && e.protocol === target.protocol));
  const entry: RemoteHistoryEntry = {
    id: target.id ?? newId(),
    protocol: target.protocol,
    host: target.host,
    port: target.port,
    user: target.user,
  };
  return [entry, ...rest].slice(0, MAX_REMOTE_HISTORY);
}

export function removeRemoteHistory(list: readonly RemoteHistoryEntry[], id: string): RemoteHistoryEntry[] {
  return list.filter((e) => e.id !== id);
}
