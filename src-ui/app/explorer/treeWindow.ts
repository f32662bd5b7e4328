// The row math of the Explorer's tree. The open tree is flattened into one list of fixed-height rows (folders, files
// and the "Loading..." / "(empty)" notes of open folders); the page draws only the rows near the scroller's viewport,
// one after another, each indented by its depth, with spacers standing for the rows above and below them.
import type { DirEntry } from "../api/backendApi";

/** Every row is this tall (the stylesheet fixes it), so a row's offset is its index times this. */
export const ROW_HEIGHT = 24;
/** Rows drawn beyond each edge of the viewport, so a fast scroll shows no blank before the next drawing. */
export const OVERSCAN_ROWS = 12;
/** The drawn range moves in steps of this many rows: scrolling inside a step redraws nothing. */
export const WINDOW_STEP = 8;
/** Rows drawn while the scroller has no height yet (not laid out, or hidden). */
export const UNMEASURED_ROWS = 64;

/** A folder row's own state, kept by the tree (not by the drawn row, which comes and goes with scrolling). */
export interface FolderState {
  path: string;
  open: boolean;
  loading: boolean;
  /** Sorted once when the listing arrives; null while not loaded. */
  children: readonly DirEntry[] | null;
}

interface RowBase {
  key: string;
  /** How many folders the row lies in below the top rows; it gives the row's indent. */
  depth: number;
}
export interface DirRow extends RowBase {
  kind: "dir";
  entry: DirEntry;
  /** The folder relative paths start from. */
  base: string;
  open: boolean;
}
export interface FileRow extends RowBase {
  kind: "file";
  entry: DirEntry;
  base: string;
  /** The folder the file was listed in, as the tree was given it. */
  parentPath: string;
}
export interface NoteRow extends RowBase {
  kind: "note";
  text: "Loading..." | "(empty)";
}
export type TreeRow = DirRow | FileRow | NoteRow;

// Between the paths of a key: no path holds a NUL, while a line feed, like every other character but "/", can be
// part of a name.
const KEY_SEPARATOR = "\0";

/**
 * A row's identity: its parent's key and its own path (a top row's parent key is ""). Two rows of one path in
 * different places (a known folder and the same folder under the home row) are two rows with their own open state.
 * Only this module reads a key's parts.
 */
export function rowKey(parentKey: string, path: string): string {
  return `${parentKey}${KEY_SEPARATOR}${path}`;
}

/** Whether `key` lies inside the row `ancestor` (not the row itself); every row lies inside "". */
export function isInside(key: string, ancestor: string): boolean {
  return key.startsWith(`${ancestor}${KEY_SEPARATOR}`);
}

/** The path of the row directly inside `ancestor` that is or holds the row `key`, or null when `key` is not inside it. */
export function childPathOf(key: string, ancestor: string): string | null {
  if (!isInside(key, ancestor)) return null;
  const rest = key.slice(ancestor.length + 1);
  const cut = rest.indexOf(KEY_SEPARATOR);
  return cut < 0 ? rest : rest.slice(0, cut);
}

/**
 * The open tree as rows, in the order drawn: `entries` in their given order at the top, each open folder's listing
 * below it. Relative paths start from `base`, or with none from each top row's own path.
 */
export function flattenTree(
  entries: readonly DirEntry[],
  parentPath: string,
  base: string | null,
  folders: ReadonlyMap<string, FolderState>,
): TreeRow[] {
  const rows: TreeRow[] = [];
  const place = (list: readonly DirEntry[], parentKey: string, listedIn: string, depth: number, under: string | null) => {
    for (const entry of list) {
      const rowBase = under ?? entry.path;
      const key = rowKey(parentKey, entry.path);
      if (!entry.is_dir) {
        rows.push({ kind: "file", key, entry, base: rowBase, parentPath: listedIn, depth });
        continue;
      }
      const state = folders.get(key);
      const open = state?.open === true;
      rows.push({ kind: "dir", key, entry, base: rowBase, open, depth });
      if (!open) continue;
      const children = state!.children;
      if (state!.loading || children === null || children.length === 0) {
        const text = state!.loading ? "Loading..." : "(empty)";
        rows.push({ kind: "note", key: rowKey(key, ":note"), text, depth: depth + 1 });
      } else {
        place(children, key, entry.path, depth + 1, rowBase);
      }
    }
  };
  place(entries, "", parentPath, 0, base);
  return rows;
}

/** The rows of a tree with no folder state (every folder closed), by listing: see `closedTree`. */
const closedTrees = new WeakMap<readonly DirEntry[], { parentPath: string; base: string | null; rows: TreeRow[] }>();

/**
 * `flattenTree` with no folder state, kept with the listing itself: a kept listing coming back (the workspace tab chosen
 * again) finds its rows made instead of making a row for every entry again. A changed listing is a new array, so its
 * rows are made anew.
 */
export function closedTree(entries: readonly DirEntry[], parentPath: string, base: string | null): TreeRow[] {
  const kept = closedTrees.get(entries);
  if (kept !== undefined && kept.parentPath === parentPath && kept.base === base) return kept.rows;
  const rows = flattenTree(entries, parentPath, base, new Map());
  closedTrees.set(entries, { parentPath, base, rows });
  return rows;
}

/** The paths of a listing, made once per listing. */
const listingPaths = new WeakMap<readonly DirEntry[], ReadonlySet<string>>();
export function pathsOf(entries: readonly DirEntry[]): ReadonlySet<string> {
  let paths = listingPaths.get(entries);
  if (paths === undefined) {
    paths = new Set(entries.map((entry) => entry.path));
    listingPaths.set(entries, paths);
  }
  return paths;
}

/**
 * Which drawn element each drawn row takes: `prev` is the last assignment, `rows` the rows drawn now, in order. A row
 * still drawn keeps its element; a row coming into view takes an element of its kind that a row leaving the view gave
 * up, so React changes that element's texts instead of making a new one and dropping an old one for every row a fast
 * scroll brings in. The elements are named by kind and number; two rows never share one.
 */
export function assignSlots(prev: ReadonlyMap<string, string>, rows: readonly { key: string; kind: string }[]): Map<string, string> {
  const next = new Map<string, string>();
  const taken = new Set<string>();
  for (const row of rows) {
    const slot = prev.get(row.key);
    if (slot !== undefined && !taken.has(slot)) {
      next.set(row.key, slot);
      taken.add(slot);
    }
  }
  const counters = new Map<string, number>();
  for (const row of rows) {
    if (next.has(row.key)) continue;
    let n = counters.get(row.kind) ?? 0;
    while (taken.has(`${row.kind}${n}`)) n++;
    counters.set(row.kind, n + 1);
    const slot = `${row.kind}${n}`;
    next.set(row.key, slot);
    taken.add(slot);
  }
  return next;
}

/**
 * The rows [lo, hi) to draw for a viewport `height` pixels tall whose top lies `offset` pixels below the first row:
 * the rows in view and `OVERSCAN_ROWS` on each side, the edges rounded out to `WINDOW_STEP`. A height of 0 (not laid
 * out) draws the first `UNMEASURED_ROWS` rows below the offset.
 */
export function rowWindow(offset: number, height: number): [number, number] {
  const first = Math.max(0, Math.floor(offset / ROW_HEIGHT));
  const shown = height > 0 ? Math.ceil(height / ROW_HEIGHT) + 1 : UNMEASURED_ROWS;
  const lo = Math.max(0, Math.floor((first - OVERSCAN_ROWS) / WINDOW_STEP) * WINDOW_STEP);
  const hi = Math.ceil((first + shown + OVERSCAN_ROWS) / WINDOW_STEP) * WINDOW_STEP;
  return [lo, hi];
}

/** A row to draw, and how many rows not drawn lie between it and the row drawn before it (or the tree's top). */
export interface DrawnRow {
  index: number;
  skipped: number;
}

/**
 * The rows of a tree of `count` rows to draw for the window [lo, hi), plus the `pinned` rows wherever they lie, in
 * order; `after` rows lie below the last one drawn. The rows not drawn are stood for by spacers of their height, so
 * every drawn row sits where the whole tree would put it.
 */
export function windowRows(count: number, lo: number, hi: number, pinned: readonly number[] = []): { drawn: DrawnRow[]; after: number } {
  const first = Math.min(lo, count);
  const last = Math.min(hi, count);
  const outside = [...new Set(pinned)].filter((i) => i >= 0 && i < count && (i < first || i >= last)).sort((a, b) => a - b);
  const indices: number[] = outside.filter((i) => i < first);
  for (let i = first; i < last; i++) indices.push(i);
  for (const i of outside) if (i >= last) indices.push(i);
  let next = 0;
  const drawn = indices.map((index) => {
    const row = { index, skipped: index - next };
    next = index + 1;
    return row;
  });
  return { drawn, after: count - next };
}

/**
 * The scroll position that brings row `index` fully into a viewport of `height` pixels whose scroll position is
 * `scrollTop`, the first row lying `treeTop` pixels below the scroller's top: unchanged when the row is in view, else
 * the smallest move.
 */
export function scrollToShow(index: number, scrollTop: number, height: number, treeTop: number): number {
  const top = treeTop + index * ROW_HEIGHT;
  if (top < scrollTop) return top;
  if (top + ROW_HEIGHT > scrollTop + height) return top + ROW_HEIGHT - height;
  return scrollTop;
}
