// DOS games: the catalogue from the product site joined with the bundles on disk, and the player.
export { DosPlayer } from "./DosPlayer";
export { buildGameList, getCatalogGames, type CatalogEntry, type GameListItem } from "./catalog";
