import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

const listJsdosBundles = vi.fn();
vi.mock("../api/backendApi", () => ({ backendApi: { listJsdosBundles: () => listJsdosBundles() } }));
vi.mock("../shared/productSite", () => ({ PRODUCT_SITE_BASE_URL: "https://site.test", PRODUCT_SITE_CONFIGURED: true }));

import { buildGameList, getCatalogGames, loadGameCatalog, resetGameCatalog, type CatalogEntry } from "./catalog";

function entry(id: string, extra: Partial<CatalogEntry> = {}): CatalogEntry {
  return { id, file: `${id}.jsdos`, download: `https://cdn.test/${id}.jsdos`, icon: `${id}.png`, title: id, ...extra };
}

function serve(body: unknown, status = 200): ReturnType<typeof vi.fn> {
  const fetchMock = vi.fn(async () => new Response(JSON.stringify(body), { status }));
  vi.stubGlobal("fetch", fetchMock);
  return fetchMock;
}

beforeEach(() => {
  resetGameCatalog();
  listJsdosBundles.mockReset();
  listJsdosBundles.mockResolvedValue([]);
});
afterEach(() => resetGameCatalog());

describe("language choice", () => {
  const catalogs = {
    "zh-CN": [entry("cn")],
    zh: [entry("zh")],
    en: [entry("en")],
    default: [entry("def")],
  };
  it.each<[string, Record<string, CatalogEntry[]>, string[]]>([
    ["zh-CN", catalogs, ["cn"]],
    ["zh-TW", { zh: catalogs.zh, default: catalogs.default }, ["zh"]],
    ["en-US", catalogs, ["en"]],
    ["fr", { default: catalogs.default }, ["def"]],
    ["fr", { en: catalogs.en }, []],
  ])("%s with keys %j picks %j", async (lang, table, ids) => {
    serve({ version: 3, catalogs: table });
    expect((await getCatalogGames(lang)).map((e) => e.id)).toEqual(ids);
  });

  it("a catalogue without catalogs fails the call and lists no games", async () => {
    serve({ version: 3 });
    await expect(getCatalogGames("en")).rejects.toThrow();
    listJsdosBundles.mockResolvedValue([{ name: "a.jsdos", path: "/p/a.jsdos", size: 1 }]);
    expect(await buildGameList("en")).toEqual([]);
  });
});

it("an override replaces and adds fields of its own entry only", async () => {
  serve({
    version: 1,
    catalogs: { default: [entry("a"), entry("b")] },
    game_configs: { a: { title: "Renamed", dosbox_conf: "[cpu]\ncycles=max" }, missing: { title: "x" } },
  });
  const [a, b] = await getCatalogGames("en");
  expect(a).toEqual({ ...entry("a"), title: "Renamed", dosbox_conf: "[cpu]\ncycles=max" });
  expect(b).toEqual(entry("b"));
  listJsdosBundles.mockResolvedValue([]);
  const [row] = await buildGameList("en");
  expect([row?.title, row?.dosbox_conf, row?.icon]).toEqual(["Renamed", "[cpu]\ncycles=max", "a.png"]);
});

describe("fetching", () => {
  it("callers share one pending request, and the address is the site's catalogue file", async () => {
    let release: (r: Response) => void = () => {};
    const fetchMock = vi.fn(() => new Promise<Response>((resolve) => (release = resolve)));
    vi.stubGlobal("fetch", fetchMock);
    const first = loadGameCatalog();
    const second = getCatalogGames("en");
    const third = buildGameList("en");
    release(new Response(JSON.stringify({ version: 2, catalogs: { en: [entry("a")] } })));
    expect((await first).version).toBe(2);
    expect((await second).map((e) => e.id)).toEqual(["a"]);
    expect((await third).map((r) => r.name)).toEqual(["a.jsdos"]);
    await getCatalogGames("de");
    expect(fetchMock.mock.calls).toEqual([["https://site.test/play/game.json"]]);
  });

  it.each<[string, () => void]>([
    ["an error status", () => serve({ version: 1, catalogs: { default: [entry("a")] } }, 503)],
    ["a body that is not JSON", () => vi.stubGlobal("fetch", vi.fn(async () => new Response("<html>")))],
    ["a network failure", () => vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("offline"))))],
  ])("%s gives the empty catalogue once per page load, without an error", async (_name, arrange) => {
    arrange();
    const errors = vi.spyOn(console, "error");
    expect(await loadGameCatalog()).toEqual({ version: 0, catalogs: {} });
    expect(await getCatalogGames("en")).toEqual([]);
    await buildGameList("en");
    expect(vi.mocked(fetch)).toHaveBeenCalledTimes(1);
    expect(errors).not.toHaveBeenCalled();
  });
});

describe("the game list", () => {
  it("joins catalogue entries with bundles on disk ignoring case, in catalogue order", async () => {
    serve({ version: 1, catalogs: { default: [entry("b"), entry("a", { file: "alpha.jsdos" })] } });
    listJsdosBundles.mockResolvedValue([
      { name: "ALPHA.JSDOS", path: "/home/u/.tasven-cli/play/ALPHA.JSDOS", size: 1234 },
      { name: "unlisted.jsdos", path: "/home/u/.tasven-cli/play/unlisted.jsdos", size: 9 },
    ]);
    expect(await buildGameList("en")).toEqual([
      { name: "b.jsdos", path: "https://cdn.test/b.jsdos", size: 0, icon: "b.png", title: "b" },
      { name: "alpha.jsdos", path: "/home/u/.tasven-cli/play/ALPHA.JSDOS", size: 1234, icon: "a.png", title: "a" },
    ]);
  });

  it("a failing bundle list leaves every game on its download address", async () => {
    serve({ version: 1, catalogs: { default: [entry("a")] } });
    listJsdosBundles.mockRejectedValue("No home");
    expect(await buildGameList("en")).toEqual([
      { name: "a.jsdos", path: "https://cdn.test/a.jsdos", size: 0, icon: "a.png", title: "a" },
    ]);
  });

  // Offline, the list used to be empty, so games already downloaded could not be played without the site.
  it("without a catalogue the bundles on disk are listed by themselves", async () => {
    vi.stubGlobal("fetch", vi.fn(async () => Promise.reject(new TypeError("offline"))));
    listJsdosBundles.mockResolvedValue([{ name: "keen.jsdos", path: "/p/keen.jsdos", size: 5 }]);
    expect(await buildGameList("en")).toEqual([{ name: "keen.jsdos", path: "/p/keen.jsdos", size: 5, icon: "", title: "" }]);
  });
});
