// The interface's only door to the native shell. The shell injects `window.__tasven` at document start; in an
// ordinary browser (the Vite dev server, browser tests) it is absent and every call here degrades in a documented
// way instead of throwing.

export interface ShellEvent {
  event: string;
  payload: unknown;
}

export interface PageApi {
  invoke(command: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (e: ShellEvent) => HandlerAnswer): Promise<() => Promise<void>>;
  convertFileSrc(path: string): string;
}

declare global {
  interface Window {
    __tasven?: PageApi;
  }
}

export type Unlisten = () => Promise<void>;

/** What an event handler answers: nothing, or a promise that holds the next events back until it settles. */
export type HandlerAnswer = void | Promise<void>;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  directory?: boolean;
  multiple?: boolean;
  filters?: DialogFilter[];
}

/** The rejection text of every command made outside the shell. */
export const SHELL_UNAVAILABLE =
  "The application shell's command channel is not available: the page is not running inside Tasven CLI";

/** How long `afterFirstPaint` waits for animation frames before it gives up on them. */
export const FIRST_PAINT_FALLBACK_MS = 50;

// Looked up on every call rather than once at load: a page object that shows up after the bundle started is then
// picked up without any retry logic.
function pageApi(): PageApi | undefined {
  if (typeof window === "undefined") return undefined;
  return window.__tasven ?? undefined;
}

export function isShellPresent(): boolean {
  return pageApi() !== undefined;
}

/**
 * Runs a shell or backend command. Resolves with its JSON result; rejects with the shell's plain error text,
 * passed on unchanged. Outside the shell it rejects with `SHELL_UNAVAILABLE` (also a plain text, so callers handle
 * one kind of rejection value).
 */
export function invokeCommand<T = unknown>(command: string, args?: object): Promise<T> {
  const api = pageApi();
  if (api === undefined) return Promise.reject(SHELL_UNAVAILABLE);
  try {
    const answer = args === undefined ? api.invoke(command) : api.invoke(command, args);
    return answer as Promise<T>;
  } catch (thrown) {
    // The injected object should never throw synchronously; if it does, keep the caller's promise contract.
    return Promise.reject(thrown);
  }
}

const unlistenNothing: Unlisten = () => Promise.resolve();

/**
 * Subscribes `handler` to a backend event; it receives the event's payload. Resolves to the function that ends the
 * subscription (safe to call more than once). Outside the shell no event can ever arrive, so the subscription is
 * a no-op.
 */
export async function listen<T>(event: string, handler: (payload: T) => HandlerAnswer): Promise<Unlisten> {
  const api = pageApi();
  if (api === undefined) return unlistenNothing;
  const unlisten = await api.listen(event, (e) => handler(e.payload as T));
  let ended = false;
  return () => {
    if (ended) return Promise.resolve();
    ended = true;
    return unlisten();
  };
}

export function getAppVersion(): Promise<string> {
  return invokeCommand<string>("plugin:app|version");
}

/** Resolves to the clipboard text, or "" when it is empty, not text, unreadable, or there is no shell. */
export async function readClipboardText(): Promise<string> {
  if (!isShellPresent()) return "";
  try {
    const text = await invokeCommand<unknown>("plugin:clipboard-manager|read_text");
    return typeof text === "string" ? text : "";
  } catch {
    return "";
  }
}

/** Best effort: a clipboard that cannot be written is not worth an error message at any call site. */
export async function copyToClipboard(text: string): Promise<void> {
  if (!isShellPresent()) return;
  try {
    await invokeCommand("plugin:clipboard-manager|write_text", { text });
  } catch {
    // Deliberately ignored, see above.
  }
}

/** Opens the native file or folder picker. Resolves to the chosen path(s), or null when the user cancels. */
export function openDialog(options: OpenDialogOptions): Promise<string | string[] | null> {
  // A copy, so a caller that mutates its options object later cannot change what was asked for.
  const args: OpenDialogOptions = { ...options };
  if (options.filters !== undefined) {
    args.filters = options.filters.map((f) => ({ name: f.name, extensions: [...f.extensions] }));
  }
  return invokeCommand<string | string[] | null>("plugin:dialog|open", args);
}

/**
 * The file URL of an absolute path, each name encoded as it is, so "#", "?", "%" and a backslash in a file name stay
 * part of that name.
 */
export function fileUrl(path: string): string {
  return `file://${path.split("/").map(encodeURIComponent).join("/")}`;
}

/**
 * The URL under which the page can load a local file (wallpapers and the like). Outside the shell there is no
 * asset protocol; a file URL is the closest thing a plain browser may be able to open.
 */
export function convertFileSrc(path: string): string {
  const api = pageApi();
  return api !== undefined ? api.convertFileSrc(path) : fileUrl(path);
}

/**
 * Resolves once the current DOM has been painted: after two animation frames (the first runs before its frame is
 * painted, the second only after it was), or after FIRST_PAINT_FALLBACK_MS, whichever comes first; at once while the
 * page is hidden. WebKit neither paints nor runs animation frames for a window that is still unmapped, and the shell
 * keeps the window unmapped until the page asks to be shown: waiting for frames there only delayed the window.
 */
export function afterFirstPaint(): Promise<void> {
  // A hidden page is not painted at all, so there is nothing to wait for: its first paint comes with the showing.
  if (typeof document !== "undefined" && document.visibilityState === "hidden") return Promise.resolve();
  return new Promise((resolve) => {
    let settled = false;
    let frame: number | undefined;
    const finish = (): void => {
      if (settled) return;
      settled = true;
      clearTimeout(timer);
      if (frame !== undefined && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
      resolve();
    };
    const timer = setTimeout(finish, FIRST_PAINT_FALLBACK_MS);
    if (typeof requestAnimationFrame === "function") {
      frame = requestAnimationFrame(() => {
        frame = requestAnimationFrame(() => {
          frame = undefined;
          finish();
        });
      });
    }
  });
}
