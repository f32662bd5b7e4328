// The packed form in which a folder listing crosses from the listing worker to the page: one text of names and typed
// arrays of kinds and sizes, which the page unpacks in one pass (a structured clone of one object per entry would
// cost the page about as much as parsing the JSON itself).
import type { DirEntry } from "../api/backendApi";

/** A listing in packed form. */
export interface PackedListing {
  /** The names joined by "\0" (a name never holds one). */
  names: string;
  /** What every entry's path starts with: the shell joins the folder and the name. */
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
  entries.forEach((entry, i) => {
    dirs[i] = entry.is_dir ? 1 : 0;
    sizes[i] = entry.size;
  });
  return {
    names: entries.map((entry) => entry.name).join("\0"),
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
  for (let i = 0; i < count; i++) {
    if (i > 0 && i % slice === 0) yield;
    let name: string;
    [name, nameAt] = pieceAt(packed.names, nameAt);
    entries[i] = { name, path: packed.prefix + name, is_dir: packed.dirs[i] === 1, size: packed.sizes[i]! };
  }
  return entries;
}

/** What the page asks the worker: the listing URL of one folder. */
export interface ListingRequest {
  id: number;
  url: string;
  dir: string;
}

/** The worker's answer: the packed, sorted listing, or the refusal's text. */
export type ListingReply = { id: number; listing: PackedListing } | { id: number; error: string };

