import { describe, expect, it } from "vitest";
import { DEFAULT_LANGUAGE, LANGUAGE_CODES, TRANSLATIONS, isLanguageCode, type LanguageCode } from "./translations";

const english = TRANSLATIONS.en as Readonly<Record<string, string>>;
const englishKeys = Object.keys(english).sort();

// These five tables carry no composer texts; the composer then shows in English there.
const COMPOSER_KEYS = ["gambit.title", "gambit.placeholder", "gambit.send_failed_hint", "gambit.send_empty_hint", "gambit.image_too_large_hint"];
const WITHOUT_COMPOSER: readonly LanguageCode[] = ["es", "fr", "de", "pt", "ru"];

// Names and literal input that a translator must carry over as they stand.
const VERBATIM = ["Tasven CLI", "OpenClaw", "Hermes Agent", "Claude Code", "Hyper-Agent", "/insights", "Ctrl+V", "@", "~/.tasven-cli/play", ".jsdos"];

function placeholders(text: string): string[] {
  return [...text.matchAll(/\{([^{}]*)\}/g)].map((m) => m[1] ?? "").sort();
}

describe("language list", () => {
  it("lists the eleven languages in menu order, starts in Simplified Chinese and has a table for each", () => {
    expect(LANGUAGE_CODES).toEqual(["en", "zh-CN", "zh-TW", "ja", "ko", "es", "fr", "de", "pt", "ru", "vi"]);
    expect(DEFAULT_LANGUAGE).toBe("zh-CN");
    expect(Object.keys(TRANSLATIONS).sort()).toEqual([...LANGUAGE_CODES].sort());
  });

  it.each([
    ["zh-TW", true],
    ["vi", true],
    ["it", false],
    ["zh", false],
    ["EN", false],
    ["constructor", false],
    ["", false],
  ])("isLanguageCode(%j) is %s", (code, expected) => {
    expect(isLanguageCode(code)).toBe(expected);
  });
});

describe("English table", () => {
  it("uses dotted lower-case keys and has no empty text", () => {
    for (const key of englishKeys) {
      expect(key).toMatch(/^[a-z_]+(\.[a-z_-]+)+$/);
      expect(english[key]?.trim()).not.toBe("");
    }
  });
});

describe.each(LANGUAGE_CODES.filter((code) => code !== "en"))("table %s", (code) => {
  const table = TRANSLATIONS[code] as Readonly<Record<string, string>>;
  const expectedKeys = WITHOUT_COMPOSER.includes(code)
    ? englishKeys.filter((key) => !COMPOSER_KEYS.includes(key))
    : englishKeys;

  it("has exactly the English keys (less the composer's where it leaves them to English)", () => {
    expect(Object.keys(table).sort()).toEqual(expectedKeys);
  });

  it("keeps every placeholder of the English text and adds none", () => {
    for (const key of expectedKeys) {
      expect({ key, placeholders: placeholders(table[key] ?? "") }).toEqual({
        key,
        placeholders: placeholders(english[key] ?? ""),
      });
    }
  });

  it("keeps product names and literal input verbatim and has no empty text", () => {
    for (const key of expectedKeys) {
      const text = table[key] ?? "";
      expect({ key, empty: text.trim() === "" }).toEqual({ key, empty: false });
      for (const word of VERBATIM.filter((w) => english[key]?.includes(w))) {
        expect({ key, word, kept: text.includes(word) }).toEqual({ key, word, kept: true });
      }
    }
  });

  it("is translated, not a copy of English", () => {
    // A few texts are the same word in both languages ("Terminal", "Sakura"); a table that is mostly English
    // was copied or left unfinished.
    const same = expectedKeys.filter((key) => table[key] === english[key]);
    expect(same.length / expectedKeys.length).toBeLessThan(0.2);
  });
});
