// The packed form in which a folder listing crosses from the listing worker to the page: one text of names and typed
// arrays of kinds and sizes, which the page unpacks in one pass (a structured clone of one object per entry would
// cost the page about as much as parsing the JSON itself).
import type { DirEntry } from "../api/backendApi";

/** A listing in packed form. */
export interface PackedListing {
  /** The names joined by "\0" (a name never holds one). */
  names: string;
  /** The paths joined by "\0"; null when every path is `prefix` followed by the name. */
  paths: string | null;
  prefix: string;
  /** 1 for a folder, 0 for anything else. */
  dirs: Uint8Array;
  sizes: Float64Array;
}

/** The text every entry path of the folder `dir` starts with, as list_directory joins them. */
function pathPrefix(dir: string): string {
  return dir === "" || dir.endsWith("/") ? dir : `${dir}/`;
}

export function packListing(entries: readonly DirEntry[], dir: string): PackedListing {
  const prefix = pathPrefix(dir);
  const dirs = new Uint8Array(entries.length);
  const sizes = new Float64Array(entries.length);
  let joined = true;
  entries.forEach((entry, i) => {
    dirs[i] = entry.is_dir ? 1 : 0;
    sizes[i] = entry.size;
    if (joined && entry.path !== prefix + entry.name) joined = false;
  });
  return {
    names: entries.map((entry) => entry.name).join("\0"),
    paths: joined ? null : entries.map((entry) => entry.path).join("\0"),
    prefix,
    dirs,
    sizes,
  };
}

/** One piece of a text joined by "\0": the piece starting at `at`, and where the next one starts. */
function pieceAt(joined: string, at: number): [string, number] {
  const end = joined.indexOf("\0", at);
  return end < 0 ? [joined.slice(at), joined.length + 1] : [joined.slice(at, end), end + 1];
}

/**
 * Unpacks a listing `slice` entries at a time, pausing (yielding) between slices so the page can draw meanwhile: a
 * large listing unpacked at once stops the page for frames, the more so on the first run of cold code.
 */
export function* unpackSteps(packed: PackedListing, slice: number): Generator<void, DirEntry[]> {
  const count = packed.dirs.length;
  const entries: DirEntry[] = new Array(count);
  let nameAt = 0;
  let pathAt = 0;
  for (let i = 0; i < count; i++) {
    if (i > 0 && i % slice === 0) yield;
    let name: string;
    [name, nameAt] = pieceAt(packed.names, nameAt);
    let path: string;
    if (packed.paths === null) path = packed.prefix + name;
    else [path, pathAt] = pieceAt(packed.paths, pathAt);
    entries[i] = { name, path, is_dir: packed.dirs[i] === 1, size: packed.sizes[i]! };
  }
  return entries;
}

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

/** What the page asks the worker: the listing URL of one folder. */
export interface ListingRequest {
  id: number;
  url: string;
  dir: string;
}

/** The worker's answer: the packed, sorted listing, or the refusal's text. */
export type ListingReply = { id: number; listing: PackedListing } | { id: number; error: string };

