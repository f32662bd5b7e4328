import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  loadSetting,
  readStoredText,
  saveSetting,
  SETTING_KEYS,
  writeStoredText,
  type SettingValue,
  type TypedSetting,
} from "./settings";

// What a setting reads as when nothing valid is stored. Typed over every setting, so a new one needs its row.
const DEFAULTS: { [N in TypedSetting]: SettingValue<N> } = {
  theme: "dark",
  shape: "panel",
  iconTheme: "devicon",
  lang: "zh-CN",
  folder: null,
  bgPath: "",
  bgType: "none",
  termScheme: "",
  wallpaperDim: 30,
  leftHidden: false,
  rightHidden: false,
  maLayout: "grid",
  hyperAgentSetupDone: false,
  composerDocked: false,
  composerDockHeight: 200,
};
const NAMES = Object.keys(DEFAULTS) as TypedSetting[];

type Row = { [N in TypedSetting]: [N, SettingValue<N>, string | null] }[TypedSetting];

beforeEach(() => localStorage.clear());
afterEach(() => {
  // The spies below can hide the storage itself; the clean-up needs it back first.
  vi.restoreAllMocks();
  localStorage.clear();
});

describe("settings in local storage", () => {
  it("reads every default when nothing is stored", () => {
    for (const name of NAMES) expect([name, loadSetting(name)]).toEqual([name, DEFAULTS[name]]);
  });

  // The stored texts are the formats earlier versions wrote: changing one would lose users' settings.
  it.each<Row>([
    ["theme", "cobalt", "cobalt"],
    ["shape", "slab", "slab"],
    ["iconTheme", "fluent", "fluent"],
    ["lang", "ja", "ja"],
    ["lang", "it", "it"],
    ["folder", "/srv/work dir", "/srv/work dir"],
    ["folder", null, null],
    ["bgPath", "/home/u/sea.mp4", "/home/u/sea.mp4"],
    ["bgPath", "", null],
    ["bgType", "video", "video"],
    ["bgType", "none", null],
    ["termScheme", "amber", "amber"],
    ["termScheme", "", null],
    ["wallpaperDim", 0, "0"],
    ["wallpaperDim", 80, "80"],
    ["leftHidden", true, "1"],
    ["leftHidden", false, "0"],
    ["rightHidden", true, "1"],
    ["maLayout", "columns", "columns"],
    ["maLayout", "grid", "grid"],
    ["hyperAgentSetupDone", true, "1"],
    ["hyperAgentSetupDone", false, null],
    ["composerDocked", true, "1"],
    ["composerDocked", false, "0"],
    ["composerDockHeight", 333, "333"],
  ])("%s = %j is stored as %j and reads back", (name, value, text) => {
    localStorage.setItem(SETTING_KEYS[name], "earlier");
    saveSetting(name, value as never);
    expect(localStorage.getItem(SETTING_KEYS[name])).toBe(text);
    expect(loadSetting(name)).toEqual(value);
  });

  it.each<[TypedSetting, string, unknown]>([
    ["theme", "neon", "dark"],
    ["shape", "Panel", "panel"],
    ["iconTheme", "emoji", "devicon"],
    ["lang", "", "zh-CN"],
    ["wallpaperDim", "81", 30],
    ["wallpaperDim", "-1", 30],
    ["wallpaperDim", "dim", 30],
    ["wallpaperDim", "", 30],
    ["wallpaperDim", "12px", 12],
    ["leftHidden", "true", false],
    ["rightHidden", "yes", false],
    ["maLayout", "rows", "grid"],
    ["hyperAgentSetupDone", "true", false],
    // A tall height stored on a bigger screen is kept until the next drag.
    ["composerDockHeight", "5000", 5000],
    ["composerDockHeight", "120", 120],
    ["composerDockHeight", "100", 200],
    ["composerDockHeight", "abc", 200],
    ["composerDockHeight", "", 200],
  ])("%s stored as %j reads as %j", (name, text, expected) => {
    localStorage.setItem(SETTING_KEYS[name], text);
    expect(loadSetting(name)).toEqual(expected);
  });
});

describe("settings when storage fails", () => {
  const denied = () => {
    throw new DOMException("denied", "SecurityError");
  };

  it.each([
    ["the storage object cannot be reached", () => vi.spyOn(window, "localStorage", "get").mockImplementation(denied)],
    ["every read throws", () => vi.spyOn(Storage.prototype, "getItem").mockImplementation(denied)],
  ])("%s: every setting reads its default, and the text reads as unreadable, not absent", (_name, fail) => {
    for (const name of NAMES) localStorage.setItem(SETTING_KEYS[name], "1");
    fail();
    for (const name of NAMES) expect([name, loadSetting(name)]).toEqual([name, DEFAULTS[name]]);
    expect(readStoredText("theme")).toBeUndefined();
  });

  it.each([
    ["the storage object cannot be reached", () => vi.spyOn(window, "localStorage", "get").mockImplementation(denied)],
    ["writes fail on quota", () => vi.spyOn(Storage.prototype, "setItem").mockImplementation(denied)],
    ["removals throw", () => vi.spyOn(Storage.prototype, "removeItem").mockImplementation(denied)],
  ])("%s: saving never throws", (_name, fail) => {
    fail();
    expect(() => {
      saveSetting("theme", "mint");
      saveSetting("folder", null);
      saveSetting("bgPath", "");
      writeStoredText("pinnedItems", "[]");
    }).not.toThrow();
  });

  it("a refused write leaves the other keys writable", () => {
    const setItem = Storage.prototype.setItem;
    vi.spyOn(Storage.prototype, "setItem").mockImplementation(function (this: Storage, key: string, value: string) {
      if (key === SETTING_KEYS.theme) denied();
      setItem.call(this, key, value);
    });
    saveSetting("theme", "mint");
    saveSetting("shape", "blade");
    expect([localStorage.getItem("tq-theme"), localStorage.getItem("tq-shape")]).toEqual([null, "blade"]);
  });

  it("tells an absent key from unreadable storage", () => {
    expect(readStoredText("pinnedItems")).toBeNull();
    localStorage.setItem("tasven_pinned_items", "[]");
    expect(readStoredText("pinnedItems")).toBe("[]");
  });
});
