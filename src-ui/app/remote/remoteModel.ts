// What the remote connection form decides, kept apart from its drawing: the port, the names it will hand to ssh and
// which password a history pill may send. What it remembers (the last settings, the history) is in
// shared/remoteSettings, written by the store.
import type { RemoteConfig, RemoteHistoryEntry, RemoteProtocol } from "../shared/remoteSettings";

export const DEFAULT_PORTS: Readonly<Record<RemoteProtocol, number>> = { ssh: 22, ws: 7681 };

// ---- Checks before a start -------------------------------------------------------------------------------------

/**
 * The port to connect to: the text read as a decimal integer (leading digits count, as a typed "22 " does); no
 * number or 0 means the protocol's default. Null for a number no TCP port can have, which fails the connect.
 */
export function parsePort(text: string, protocol: RemoteProtocol): number | null {
  const n = Number.parseInt(text.trim(), 10);
  if (Number.isNaN(n) || n === 0) return DEFAULT_PORTS[protocol];
  return n >= 1 && n <= 65535 ? n : null;
}

// The backend refuses the same: ssh would read a leading "-" as an option, and white space or a control
// character splits or corrupts the destination "user@host".
const UNSAFE_CHARACTER = /[\u0000-\u0020\u007f-\u009f\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/u;

export function isSafeRemoteWord(word: string): boolean {
  return word !== "" && !word.startsWith("-") && !UNSAFE_CHARACTER.test(word);
}

// ---- Passwords -----------------------------------------------------------------------------------------------

/**
 * The password a pill sends when the credential store has none for its host and user: the form's field only when
 * the form names that same host and user (trimmed), so one host's password is never handed to another host.
 * Otherwise none, and ssh asks in the terminal.
 */
export function pillFallbackPassword(
  entry: Pick<RemoteHistoryEntry, "host" | "user">,
  form: { host: string; user: string; password: string },
): string {
  return form.host.trim() === entry.host.trim() && form.user.trim() === entry.user.trim() ? form.password : "";
}

/** The start data of a remote tab: the settings in their fixed order, then the password. */
export function remoteToolData(config: RemoteConfig, password: string): string {
  const { protocol, host, port, username } = config;
  return JSON.stringify({ protocol, host, port, username, password });
}
