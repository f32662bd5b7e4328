// The root listings the Explorer keeps for folders it showed before: coming back to one draws its rows at once, and
// an answer that did not change keeps the very array drawn, so the tree does not lay its rows out again.
import type { DirEntry } from "../api/backendApi";

/** Whether two listings show the same rows: a listing asked again that did not change keeps the rows drawn. */
export function sameListing(a: readonly DirEntry[], b: readonly DirEntry[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i]!;
    const y = b[i]!;
    if (x.name !== y.name || x.path !== y.path || x.is_dir !== y.is_dir || x.size !== y.size) return false;
  }
  return true;
}

/** Root listings kept for folders the panel showed before, most recent last. */
const KEPT_LISTINGS = 4;

/**
 * Keeps `entries` as the listing of `folder` and gives what to show: the kept array itself when nothing changed, so
 * the tree does not lay its rows out again.
 */
export function keepListing(kept: Map<string, DirEntry[]>, folder: string, entries: DirEntry[]): DirEntry[] {
  const before = kept.get(folder);
  const shown = before !== undefined && sameListing(before, entries) ? before : entries;
  kept.delete(folder);
  kept.set(folder, shown);
  for (const old of kept.keys()) {
    if (kept.size <= KEPT_LISTINGS) break;
    kept.delete(old);
  }
  return shown;
}
