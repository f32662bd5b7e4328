// The DOS game catalogue from the product web site, and the game list: the catalogue's games for a language joined
// with the bundles already on disk, so that a game on disk starts from there and any other game is downloaded.
import { backendApi, type JsdosBundle } from "../api/backendApi";
import type { GameListItem } from "../shared/gameItem";
import { PRODUCT_SITE_BASE_URL, PRODUCT_SITE_CONFIGURED } from "../shared/productSite";

export const CATALOG_PATH = "/play/game.json";

export interface CatalogEntry {
  id: string;
  file: string;
  download: string;
  icon: string;
  title: string;
  dosbox_conf?: string;
}

export interface GameCatalog {
  version: number;
  catalogs: Record<string, CatalogEntry[]>;
  game_configs?: Record<string, Partial<CatalogEntry>>;
}

// The stand-in for a catalogue that could not be had. Compared by identity: the game list then offers the bundles on
// disk by themselves, so a machine without the site still plays what it has downloaded before.
const UNAVAILABLE: GameCatalog = Object.freeze({ version: 0, catalogs: Object.freeze({}) }) as GameCatalog;

let pending: Promise<GameCatalog> | null = null;

async function fetchCatalog(): Promise<GameCatalog> {
  if (!PRODUCT_SITE_CONFIGURED) return UNAVAILABLE;
  try {
    const response = await fetch(`${PRODUCT_SITE_BASE_URL}${CATALOG_PATH}`);
    if (!response.ok) return UNAVAILABLE;
    const parsed: unknown = await response.json();
    if (parsed === null || typeof parsed !== "object") return UNAVAILABLE;
    return parsed as GameCatalog;
  } catch {
    // Offline, refused or not JSON: the page goes on without games from the site and does not ask again.
    return UNAVAILABLE;
  }
}

/** The catalogue, fetched once per page load; every caller shares the one request. Never rejects. */
export function loadGameCatalog(): Promise<GameCatalog> {
  pending ??= fetchCatalog();
  return pending;
}

/** Forgets the catalogue, as a reload of the page would. For tests. */
export function resetGameCatalog(): void {
  pending = null;
}

function entriesFor(catalog: GameCatalog, lang: string): CatalogEntry[] {
  const { catalogs } = catalog;
  if (catalogs === null || typeof catalogs !== "object") throw new Error("The game catalogue has no catalogs");
  const primary = lang.split("-")[0] ?? lang;
  const list = catalogs[lang] ?? catalogs[primary] ?? catalogs.default ?? [];
  if (!Array.isArray(list)) return [];
  const overrides = catalog.game_configs;
  if (overrides === null || typeof overrides !== "object") return list;
  return list.map((entry) => {
    const override = Object.hasOwn(overrides, entry.id) ? overrides[entry.id] : undefined;
    return override !== undefined && override !== null ? { ...entry, ...override } : entry;
  });
}

/** The catalogue's games for a language (exact code, then its primary subtag, then "default"), overrides applied. */
export async function getCatalogGames(lang: string): Promise<CatalogEntry[]> {
  return entriesFor(await loadGameCatalog(), lang);
}

function sameName(a: string, b: string): boolean {
  return a.toLowerCase() === b.toLowerCase();
}

/**
 * The game list for a language. Only called inside the application shell. Without a catalogue every bundle on disk
 * is listed under its file name.
 */
export async function buildGameList(lang: string): Promise<GameListItem[]> {
  const [localSide, catalogSide] = await Promise.allSettled([backendApi.listJsdosBundles(), loadGameCatalog()]);
  const local: JsdosBundle[] =
    localSide.status === "fulfilled" && Array.isArray(localSide.value) ? localSide.value : [];
  const catalog = catalogSide.status === "fulfilled" ? catalogSide.value : UNAVAILABLE;
  if (catalog === UNAVAILABLE) {
    return local.map((bundle) => ({ name: bundle.name, path: bundle.path, size: bundle.size, icon: "", title: "" }));
  }
  let entries: CatalogEntry[];
  try {
    entries = entriesFor(catalog, lang);
  } catch {
    entries = [];
  }
  return entries.map((entry) => {
    const found = local.find((bundle) => typeof entry.file === "string" && sameName(bundle.name, entry.file));
    const item: GameListItem = {
      name: entry.file,
      path: found?.path ?? entry.download,
      size: found?.size ?? 0,
      icon: entry.icon,
      title: entry.title,
    };
    if (entry.dosbox_conf !== undefined) item.dosbox_conf = entry.dosbox_conf;
    return item;
  });
}

export type { GameListItem };
