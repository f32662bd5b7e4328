// Terminal text over a wallpaper. With a wallpaper the emulator's background is transparent, so its text lies over
// the picture and the black dimming layer above it. Nothing bounds a picture's colours: the light theme's dark text
// disappeared on the default (dark) picture, and light text does the same on a bright one. A veil of the theme's
// terminal background under the text makes up what the dimming leaves, just enough that the theme's text colour
// keeps a contrast of 4.5:1 (the WCAG level for body text) over the darkest and the brightest pixel a picture can
// have. Every other colour lies between those two, so the rule holds over any picture.
import { defaultForeground, terminalBackgroundOf } from "./terminalTheme";

/** A colour as sRGB channels from 0 to 1. */
export type Rgb = readonly [number, number, number];

export const MIN_TEXT_CONTRAST = 4.5;
// The page rounds every layer to 8 bits; near 4.5:1 that moves the ratio by up to about 0.08.
const ROUNDING_ROOM = 0.1;
export const BLACK: Rgb = [0, 0, 0];
export const WHITE: Rgb = [1, 1, 1];

/** "#rgb" or "#rrggbb". */
export function parseHexColour(hex: string): Rgb {
  const digits = hex.replace(/^#/, "");
  const full = digits.length === 3 ? [...digits].map((d) => d + d).join("") : digits;
  const value = Number.parseInt(full, 16);
  return [((value >> 16) & 0xff) / 255, ((value >> 8) & 0xff) / 255, (value & 0xff) / 255];
}

function linear(channel: number): number {
  return channel <= 0.04045 ? channel / 12.92 : ((channel + 0.055) / 1.055) ** 2.4;
}

export function relativeLuminance([r, g, b]: Rgb): number {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

export function contrastRatio(a: Rgb, b: Rgb): number {
  const la = relativeLuminance(a);
  const lb = relativeLuminance(b);
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** `top` at `alpha` over `bottom`, mixed on the sRGB values as the page's compositing does. */
function over(top: Rgb, alpha: number, bottom: Rgb): Rgb {
  const mix = (t: number, b: number): number => alpha * t + (1 - alpha) * b;
  return [mix(top[0], bottom[0]), mix(top[1], bottom[1]), mix(top[2], bottom[2])];
}

/** What lies under the text at one wallpaper pixel: the pixel, the black dimming layer, the veil. */
export function backgroundUnderText(pixel: Rgb, dim: number, veil: Rgb, veilOpacity: number): Rgb {
  return over(veil, veilOpacity, over(BLACK, dim, pixel));
}

/** The text's contrast over the worse of a black and a white wallpaper. */
export function worstTextContrast(text: Rgb, dim: number, veil: Rgb, veilOpacity: number): number {
  return Math.min(
    contrastRatio(text, backgroundUnderText(BLACK, dim, veil, veilOpacity)),
    contrastRatio(text, backgroundUnderText(WHITE, dim, veil, veilOpacity)),
  );
}

/**
 * The veil's opacity, in hundredths, for a theme at a dimming in percent: the least that keeps the theme's text
 * readable over any wallpaper (0 when the dimming alone does it).
 */
export function scrimOpacity(themeId: string, dimPercent: number): number {
  const text = parseHexColour(defaultForeground(themeId));
  const veil = parseHexColour(terminalBackgroundOf(themeId));
  const dim = dimPercent / 100;
  for (let step = 0; step < 100; step++) {
    if (worstTextContrast(text, dim, veil, step / 100) >= MIN_TEXT_CONTRAST + ROUNDING_ROOM) return step / 100;
  }
  return 1;
}
