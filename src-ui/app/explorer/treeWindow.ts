// The row math of the Explorer's tree. The open tree is flattened into one list of fixed-height rows (folders, files
// and the "Loading..." / "(empty)" notes of open folders); the page draws only the rows near the scroller's viewport.
// A folder row keeps its children area around the rows drawn inside it, so the drawn rows stay nested like the tree.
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
  depth: number;
  /** One past the last row inside this one (itself plus, for an open folder, everything below it). */
  end: number;
}
export interface DirRow extends RowBase {
  kind: "dir";
  entry: DirEntry;
  /** The folder relative paths start from. */
  base: string;
  open: boolean;
  /** The rows directly inside an open folder, in order; null while closed. */
  kids: number[] | null;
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

export interface FlatTree {
  rows: TreeRow[];
  /** The top-level rows. */
  top: number[];
}

/**
 * A row's identity: its parent's key and its own path. Two rows of one path in different places (a known folder and
 * the same folder under the home row) are two rows with their own open state.
 */
export function rowKey(parentKey: string, path: string): string {
  return `${parentKey}\n${path}`;
}

/** Whether `key` lies inside the row `ancestor` (not the row itself). */
export function isInside(key: string, ancestor: string): boolean {
  return key.startsWith(`${ancestor}\n`);
}

/**
 * The open tree as rows: `entries` in their given order at the top, each open folder's children below it. Relative
 * paths start from `base`, or with none from each top row's own path.
 */
export function flattenTree(
  entries: readonly DirEntry[],
  parentPath: string,
  base: string | null,
  folders: ReadonlyMap<string, FolderState>,
): FlatTree {
  const rows: TreeRow[] = [];
  const place = (list: readonly DirEntry[], parentKey: string, listedIn: string, depth: number, under: string | null): number[] => {
    const placed: number[] = [];
    for (const entry of list) {
      const rowBase = under ?? entry.path;
      const index = rows.length;
      placed.push(index);
      const key = rowKey(parentKey, entry.path);
      if (!entry.is_dir) {
        rows.push({ kind: "file", key, entry, base: rowBase, parentPath: listedIn, depth, end: index + 1 });
        continue;
      }
      const state = folders.get(key);
      const open = state?.open === true;
      const row: DirRow = { kind: "dir", key, entry, base: rowBase, open, kids: null, depth, end: index + 1 };
      rows.push(row);
      if (!open) continue;
      const children = state!.children;
      if (state!.loading || children === null || children.length === 0) {
        const text = state!.loading ? "Loading..." : "(empty)";
        row.kids = [rows.length];
        rows.push({ kind: "note", key: `${key}\n:note`, text, depth: depth + 1, end: rows.length + 1 });
      } else {
        row.kids = place(children, key, entry.path, depth + 1, rowBase);
      }
      row.end = rows.length;
    }
    return placed;
  };
  const top = place(entries, "", parentPath, 0, base);
  return { rows, top };
}

/** The rows of a tree with no folder state (every folder closed), by listing: see `closedTree`. */
const closedTrees = new WeakMap<readonly DirEntry[], { parentPath: string; base: string | null; flat: FlatTree }>();

/**
 * `flattenTree` with no folder state, kept with the listing itself: a kept listing coming back (the workspace tab chosen
 * again) finds its rows made. Making the rows of 50,000 entries took 34-77 ms of the page under load, each time the
 * tab came back. A changed listing is a new array, so its rows are made anew.
 */
export function closedTree(entries: readonly DirEntry[], parentPath: string, base: string | null): FlatTree {
  const kept = closedTrees.get(entries);
  if (kept !== undefined && kept.parentPath === parentPath && kept.base === base) return kept.flat;
  const flat = flattenTree(entries, parentPath, base, new Map());
  closedTrees.set(entries, { parentPath, base, flat });
  return flat;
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
 * Which drawn element each row of one level takes: `prev` is the last assignment of that level, `rows` the rows drawn
 * now, in order. A row still drawn keeps its element; a row coming into view takes an element of its kind that a row
 * leaving the view gave up, so React changes that element's texts instead of making a new one (a scroll jumping 250
 * rows a frame otherwise made and dropped some 80 rows each frame). The elements are named by kind and number; two
 * rows never share one.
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

/**
 * Which rows of one level (`level`: the indices of the rows directly inside one folder, or the top rows) to draw: those
 * whose own rows overlap [lo, hi), plus the one holding row `pinned` (-1 for none), in order. A binary search finds the
 * first, so the cost follows the rows drawn, not the size of the level.
 */
export function levelRowsToDraw(rows: readonly TreeRow[], level: readonly number[], lo: number, hi: number, pinned = -1): number[] {
  let a = 0;
  let b = level.length;
  while (a < b) {
    const mid = (a + b) >> 1;
    if (rows[level[mid]!]!.end <= lo) a = mid + 1;
    else b = mid;
  }
  const drawn: number[] = [];
  for (let i = a; i < level.length && level[i]! < hi; i++) drawn.push(level[i]!);
  const holder = pinned >= 0 ? holderOf(rows, level, pinned) : -1;
  if (holder >= 0 && !drawn.includes(holder)) {
    const at = drawn.findIndex((row) => row > holder);
    drawn.splice(at < 0 ? drawn.length : at, 0, holder);
  }
  return drawn;
}

/** The row of `level` whose rows hold row `index`, or -1. */
function holderOf(rows: readonly TreeRow[], level: readonly number[], index: number): number {
  let a = 0;
  let b = level.length - 1;
  while (a <= b) {
    const mid = (a + b) >> 1;
    const row = level[mid]!;
    if (index < row) b = mid - 1;
    else if (index >= rows[row]!.end) a = mid + 1;
    else return row;
  }
  return -1;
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
