import { describe, expect, it, vi } from "vitest";
import { fontsLoadedFor, loadFontsFor } from "./fonts";

// A font set holding one Inter face for Latin-1; `loaded` lists the fonts check() answers true for.
function fakeDocument(loaded: string[] = []) {
  const load = vi.fn(async (_font: string, _text?: string) => [] as FontFace[]);
  const check = vi.fn((font: string) => loaded.includes(font));
  const faces = [
    { family: '"Inter"', unicodeRange: "U+0-FF" },
    { family: "Noto Sans SC", unicodeRange: "U+0-FF,U+4E00-9FFF" },
  ];
  const fonts = { load, check, forEach: (visit: (face: unknown) => void) => faces.forEach(visit) };
  return { doc: { fonts } as unknown as Document, load, check };
}

describe("loadFontsFor", () => {
  // The CJK families also hold Latin slices; asked for Latin they would load slices Inter always draws over.
  it.each([
    ["Latin only", "Farben é", []],
    ["Latin and Hangul", "Farben 한국어", ["한", "국", "어"]],
  ])("asks Inter for all of the text and the other families only for what Inter lacks: %s", async (_name, text, rest) => {
    const { doc, load } = fakeDocument();
    await loadFontsFor(text, doc);
    const asked = Object.fromEntries(load.mock.calls.map(([font, chars]) => [font, chars]));
    expect(asked["400 14px Inter"]).toBe(text);
    expect(asked["700 14px Inter"]).toBe(text);
    const others = ['500 14px "Noto Sans SC"', '500 14px "Noto Sans KR"', '500 14px "Noto Sans JP"'];
    for (const font of others) expect(asked[font]).toBe(rest.length === 0 ? undefined : rest.join(""));
  });

  it("counts a text as loaded once the families it needs are, without the Latin slices of the others", () => {
    const inter = ["400 14px Inter", "500 14px Inter", "600 14px Inter", "700 14px Inter"];
    expect(fontsLoadedFor("Farben", fakeDocument(inter).doc)).toBe(true);
    expect(fontsLoadedFor("Farben 한국어", fakeDocument(inter).doc)).toBe(false);
    expect(fontsLoadedFor("Farben", {} as Document)).toBe(true);
  });
});
