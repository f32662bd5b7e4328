import { describe, expect, it } from "vitest";
import { fillPlaceholders, translate, type TranslateParams } from "./translate";
import { TRANSLATIONS } from "./translations";

describe("translate", () => {
  it.each<[string, string, TranslateParams | undefined, string]>([
    // The drive letter sits where each language puts it.
    ["en", "drive.drive", { label: "C" }, "C: Drive"],
    ["zh-CN", "drive.drive", { label: "C" }, "C盘"],
    ["es", "drive.drive", { label: "D" }, "Unidad D"],
    ["fr", "drive.drive", { label: "D" }, "Lecteur D"],
    ["de", "drive.drive", { label: "E" }, "Laufwerk E"],
    ["vi", "drive.drive", { label: "C" }, "Ổ đĩa C:"],
    ["es", "time.days_ago", { days: 3 }, "Hace 3 días"],
    ["de", "time.days_ago", { days: 3 }, "Vor 3 Tagen"],
    ["en", "task.turns", { count: 0 }, "0 turns"],
    // A numeric count takes the language's plural form.
    ["en", "task.turns", { count: 1 }, "1 turn"],
    ["en", "task.turns", { count: 2 }, "2 turns"],
    ["de", "task.turns", { count: 1 }, "1 Runde"],
    ["de", "task.turns", { count: 11 }, "11 Runden"],
    ["es", "task.turns", { count: 1 }, "1 turno"],
    ["pt", "task.turns", { count: 1 }, "1 turno"],
    ["fr", "task.turns", { count: 0 }, "0 tour"],
    ["fr", "task.turns", { count: 2 }, "2 tours"],
    ["ru", "task.turns", { count: 21 }, "Ходов: 21"],
    ["xx", "task.turns", { count: 1 }, "1 turn"],
    // Composer texts: own names where the table has them, English where it has none.
    ["zh-CN", "gambit.title", undefined, "妙手"],
    ["zh-TW", "gambit.title", undefined, "妙手"],
    ["ja", "gambit.title", undefined, "一手"],
    ["ko", "gambit.title", undefined, "한 수"],
    ["vi", "gambit.title", undefined, "Nước cờ"],
    ["de", "gambit.title", undefined, "GAMBIT"],
    ["ru", "gambit.send_failed_hint", undefined, "Click a pane first, then send"],
    // The product name is the same everywhere.
    ["ko", "app.title", undefined, "Tasven CLI"],
    // Missing values and unknown keys.
    ["en", "task.turns", undefined, "{count} turns"],
    ["en", "task.turns", {}, "{count} turns"],
    ["en", "task.turns", { count: undefined }, "{count} turns"],
    ["en", "task.turns", { days: 2 }, "{count} turns"],
    ["ja", "no.such.key", { label: "x" }, "no.such.key"],
    // Names that exist on every object must not be taken for a language or a text.
    ["constructor", "app.title", undefined, "Tasven CLI"],
    ["__proto__", "menu.copy", undefined, "Copy"],
    ["en", "toString", undefined, "toString"],
    ["en", "__proto__", undefined, "__proto__"],
  ])("%s %s %j gives %j", (lang, key, params, expected) => {
    expect(translate(lang, key, params)).toBe(expected);
  });

  it.each(["it", "", "zh", "EN"])("shows every text in English for the language %j outside the list", (lang) => {
    for (const [key, text] of Object.entries(TRANSLATIONS.en)) {
      expect(translate(lang, key)).toBe(text);
    }
  });
});

describe("fillPlaceholders", () => {
  it.each<[string, TranslateParams, string]>([
    ["{a} and {a}", { a: 1 }, "1 and 1"],
    ["{a}{b}", { b: "B", a: "A" }, "AB"],
    // Inserted values are not read again, whatever they look like.
    ["{label}: Drive", { label: "{days}", days: 9 }, "{days}: Drive"],
    ["{label}", { label: "$& $1 $$" }, "$& $1 $$"],
    // Only exact, own names are filled.
    ["{ label }", { label: "x" }, "{ label }"],
    ["{constructor} {toString}", {}, "{constructor} {toString}"],
    ["{{label}}", { label: "x" }, "{x}"],
    ["{label", { label: "x" }, "{label"],
    ["", { label: "x" }, ""],
  ])("%j with %j gives %j", (text, params, expected) => {
    expect(fillPlaceholders(text, params)).toBe(expected);
  });
});
