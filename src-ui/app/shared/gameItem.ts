// A DOS game as both the launchpad's library and the player see it: the games feature builds the list, the launchpad
// shows it, and neither imports the other for it.

/** One game of the joined list: a bundle on disk, a catalogue entry, or both. */
export interface GameListItem {
  name: string;
  path: string;
  size: number;
  icon: string;
  title: string;
  dosbox_conf?: string;
}

/** A game's title, made from its bundle file name when the catalogue gives none. */
export function gameTitle(fileName: string, catalogTitle?: string): string {
  if (catalogTitle !== undefined && catalogTitle !== "") return catalogTitle;
  return fileName.replace(/\.jsdos$/i, "").replace(/[_-]/g, " ");
}
