import { describe, expect, it } from "vitest";
import { THEME_IDS } from "../theme/themes";
import { contrastRatio, MIN_TEXT_CONTRAST, parseHexColour, scrimOpacity } from "./terminalScrim";
import { defaultForeground, terminalBackgroundOf } from "./terminalTheme";

// The page's compositing worked out on its own terms: 8-bit channels, each layer rounded.
type Bytes = [number, number, number];
const bytes = (hex: string): Bytes => [1, 3, 5].map((i) => Number.parseInt(hex.slice(i, i + 2), 16)) as Bytes;
const layer = (top: Bytes, alpha: number, bottom: Bytes): Bytes =>
  bottom.map((b, i) => Math.round(alpha * top[i]! + (1 - alpha) * b)) as Bytes;
function luminance(c: Bytes): number {
  const [r, g, b] = c.map((v) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r! + 0.7152 * g! + 0.0722 * b!;
}
function contrast(a: Bytes, b: Bytes): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}
const BLACK: Bytes = [0, 0, 0];
const WHITE: Bytes = [255, 255, 255];

/** The text's contrast over a black and over a white picture, under the dimming layer and the veil. */
function textContrasts(theme: string, dimPercent: number, veilOpacity: number): number[] {
  const text = bytes(defaultForeground(theme));
  const veil = bytes(terminalBackgroundOf(theme).toLowerCase());
  return [BLACK, WHITE].map((picture) => contrast(text, layer(veil, veilOpacity, layer(BLACK, dimPercent / 100, picture))));
}

const DIMS = [0, 5, 30, 50, 80];
const cases = THEME_IDS.flatMap((theme) => DIMS.map((dim) => ({ theme, dim })));

describe("scrimOpacity", () => {
  // The fault: the light theme's dark text lay bare over the default (dark) picture, at 1.5:1 on its black parts.
  it.each(cases)("$theme at $dim % dimming: text keeps 4.5:1 over a black and a white picture", ({ theme, dim }) => {
    const [overBlack, overWhite] = textContrasts(theme, dim, scrimOpacity(theme, dim));
    expect(overBlack).toBeGreaterThanOrEqual(4.5);
    expect(overWhite).toBeGreaterThanOrEqual(4.5);
  });

  // A veil hides the picture: it stays within a few hundredths of the least that keeps the text readable.
  it.each(cases)("$theme at $dim % dimming: the veil is no thicker than the text needs", ({ theme, dim }) => {
    const opacity = scrimOpacity(theme, dim);
    if (opacity === 0) return;
    expect(Math.min(...textContrasts(theme, dim, Math.max(0, opacity - 0.04)))).toBeLessThan(4.5);
  });

  it.each([
    { theme: "light", dim: 30, opacity: 0.6 },
    { theme: "dark", dim: 30, opacity: 0.51 },
    // Strong dimming alone keeps light text readable: no veil.
    { theme: "dark", dim: 80, opacity: 0 },
  ])("$theme at $dim % dimming takes a veil of $opacity", ({ theme, dim, opacity }) => {
    expect(scrimOpacity(theme, dim)).toBe(opacity);
  });
});

describe("contrastRatio", () => {
  it.each([
    ["#000000", "#ffffff", 21],
    ["#ffffff", "#000000", 21],
    ["#777777", "#777777", 1],
    // Reference pair: #767676 on white is the lightest grey that passes 4.5:1.
    ["#767676", "#ffffff", 4.54],
  ])("%s against %s: %f", (a, b, ratio) => {
    expect(contrastRatio(parseHexColour(a), parseHexColour(b))).toBeCloseTo(ratio, 2);
  });

  it("reads three-digit colours", () => {
    expect(parseHexColour("#fff")).toEqual([1, 1, 1]);
    expect(MIN_TEXT_CONTRAST).toBe(4.5);
  });
});
