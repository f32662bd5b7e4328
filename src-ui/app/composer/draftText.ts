// The composer's text rules: which parts of a draft are image paths, and how pasted paths are spliced in.

/**
 * An absolute path (drive letter and colon, or a leading slash) ending in an image extension, matched as short as
 * possible and never across white space, angle brackets or quotes, so "a.png.bak" yields "a.png".
 */
export const IMAGE_PATH_PATTERN = /(?:[a-z]:[\\/]|\/)[^\s<>"'`]+?\.(?:png|jpe?g|gif|webp|bmp)/gi;

/** The draft's image paths in order of first appearance, each once. */
export function imagePaths(draft: string): string[] {
  const seen = new Set<string>();
  for (const match of draft.matchAll(IMAGE_PATH_PATTERN)) seen.add(match[0]);
  return [...seen];
}

export interface Splice {
  text: string;
  /** Where the caret goes: just after the inserted paths. */
  caret: number;
}

/**
 * Replaces text[start, end) by the paths joined with spaces, adding one space before them when the text before does
 * not end in white space and one after when the text after does not begin with it, so no path is glued to a word.
 */
export function insertPaths(text: string, start: number, end: number, paths: readonly string[]): Splice {
  const before = text.slice(0, start);
  const after = text.slice(end);
  const lead = before !== "" && !/\s$/.test(before) ? " " : "";
  const trail = after !== "" && !/^\s/.test(after) ? " " : "";
  const inserted = lead + paths.join(" ") + trail;
  return { text: before + inserted + after, caret: before.length + inserted.length };
}

/** Replaces text[start, end) by `piece`; the caret goes after it. */
export function replaceRange(text: string, start: number, end: number, piece: string): Splice {
  return { text: text.slice(0, start) + piece + text.slice(end), caret: start + piece.length };
}

/** One change of a text: `[from, to)` of the text before was replaced by `inserted` characters. */
export interface Edit {
  from: number;
  to: number;
  inserted: number;
}

/**
 * The change from `before` to `after` as one edit: what lies between their common head and their common tail. A key,
 * a cut or a paste in the text area is one such change.
 */
export function editBetween(before: string, after: string): Edit {
  const shorter = Math.min(before.length, after.length);
  let head = 0;
  while (head < shorter && before.charCodeAt(head) === after.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < shorter - head && before.charCodeAt(before.length - 1 - tail) === after.charCodeAt(after.length - 1 - tail)) tail++;
  return { from: head, to: before.length - tail, inserted: after.length - tail - head };
}

/**
 * Where the place `at` of a text lies after `edit`. A place inside the replaced part goes to the end of what replaced
 * it; a place at its start stays before what was put there (`"before"`: the user typed there after asking for a
 * paste that still waits, and the paste came first) or goes after it (`"after"`: our own splice, which a paste asked
 * for later follows).
 */
export function carryPlace(at: number, edit: Edit, edge: "before" | "after"): number {
  const { from, to, inserted } = edit;
  if (at < from || (at === from && edge === "before")) return at;
  if (at >= to && at > from) return at + inserted - (to - from);
  return from + inserted;
}
