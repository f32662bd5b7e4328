// The pure rules of the Explorer's tree: folder comparison, row order, icon look-up, size badges, the page-level
// "fs-refresh" event and the paths a context menu works with.
import type { DirEntry } from "../api/backendApi";

export const FS_REFRESH_EVENT = "fs-refresh";

export interface FsRefreshDetail {
  dirPath: string;
}

const LANGUAGE_ICONS = new Set([
  "rs", "js", "jsx", "ts", "tsx", "py", "go", "java", "c", "cpp", "html", "css", "json", "md", "toml", "sh",
]);
const ICON_ALIASES: Record<string, string> = { h: "cpp", pyw: "py" };

/** The 19 files every icon theme holds. */
export const ICON_FILES: readonly string[] = [
  "folder-closed.svg",
  "folder-open.svg",
  "file.svg",
  ...[...LANGUAGE_ICONS].sort().map((ext) => `${ext}.svg`),
];

/**
 * The form in which two folders are compared: without trailing "/". Every other character counts as it is: a
 * backslash is part of a name (`a\b` and `a/b` are two folders), and case matters.
 */
export function normalizeDir(path: string): string {
  return path.replace(/\/+$/, "");
}

// The default locale's order, as String.prototype.localeCompare without arguments gives it; one collator serves every
// comparison, where localeCompare looks the locale up on each call.
const byName = new Intl.Collator().compare;

function rowOrder(a: DirEntry, b: DirEntry): number {
  if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
  return byName(a.name, b.name);
}

/** Whether `entries` already stand in row order (the backend's own order often is). */
export function inRowOrder(entries: readonly DirEntry[]): boolean {
  for (let i = 1; i < entries.length; i++) if (rowOrder(entries[i - 1]!, entries[i]!) > 0) return false;
  return true;
}

/**
 * A sorted copy: folders first, then by name in the default locale's order. Input already in that order is only
 * copied: one pass of comparisons costs about half of what the sort takes on it.
 */
export function sortEntries(entries: readonly DirEntry[]): DirEntry[] {
  return inRowOrder(entries) ? entries.slice() : [...entries].sort(rowOrder);
}

/** The icon file of a file name: the text after its last "." (the whole name without one), lower-cased. */
export function iconFileFor(name: string): string {
  const ext = name.slice(name.lastIndexOf(".") + 1).toLowerCase();
  const key = ICON_ALIASES[ext] ?? ext;
  return LANGUAGE_ICONS.has(key) ? `${key}.svg` : "file.svg";
}

export function iconPath(theme: string, file: string): string {
  return `/icons/themes/${theme}/${file}`;
}

/** The size badge: bytes below 1024, else kilobytes with one decimal (no larger unit). */
export function formatFileSize(bytes: number): string {
  return bytes < 1024 ? `${bytes} B` : `${(bytes / 1024).toFixed(1)} KB`;
}

export function dispatchFsRefresh(dirPath: string): void {
  window.dispatchEvent(new CustomEvent<FsRefreshDetail>(FS_REFRESH_EVENT, { detail: { dirPath } }));
}

/** Calls `handler` with the normal form of the folder every page "fs-refresh" names; returns the unsubscribe function. */
export function onAnyFsRefresh(handler: (normalDir: string) => void): () => void {
  const listener = (event: Event) => {
    const detail = (event as CustomEvent<FsRefreshDetail>).detail;
    if (detail !== undefined && typeof detail.dirPath === "string") handler(normalizeDir(detail.dirPath));
  };
  window.addEventListener(FS_REFRESH_EVENT, listener);
  return () => window.removeEventListener(FS_REFRESH_EVENT, listener);
}

/** Calls `handler` for every page "fs-refresh" that names `dir`; returns the unsubscribe function. */
export function onFsRefresh(dir: string, handler: () => void): () => void {
  const normal = normalizeDir(dir);
  return onAnyFsRefresh((named) => {
    if (named === normal) handler();
  });
}

/** The path without its last segment ("/a/b" gives "/a", "/a" gives "/"). */
export function parentDir(path: string): string {
  const p = normalizeDir(path);
  const cut = p.lastIndexOf("/");
  return cut <= 0 ? "/" : p.slice(0, cut);
}

/**
 * `path` relative to the folder `base` ("." for the folder itself). A path outside `base` stays absolute, so the
 * text always names the entry.
 */
export function relativeTo(base: string, path: string): string {
  const b = normalizeDir(base);
  const p = normalizeDir(path);
  if (p === b) return ".";
  if (b === "") return p.replace(/^\//, "");
  return p.startsWith(`${b}/`) ? p.slice(b.length + 1) : p;
}
