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
