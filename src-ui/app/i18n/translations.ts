import { de } from "./locales/de";
import { en } from "./locales/en";
import { es } from "./locales/es";
import { fr } from "./locales/fr";
import { ja } from "./locales/ja";
import { ko } from "./locales/ko";
import { pt } from "./locales/pt";
import { ru } from "./locales/ru";
import { vi } from "./locales/vi";
import { zhCN } from "./locales/zh-CN";
import { zhTW } from "./locales/zh-TW";
import type { TranslationKey } from "./types";

export type { ComposerKey, TranslationKey } from "./types";

/** The interface languages, in the order the language menu lists them. */
export const LANGUAGE_CODES = ["en", "zh-CN", "zh-TW", "ja", "ko", "es", "fr", "de", "pt", "ru", "vi"] as const;
export type LanguageCode = (typeof LANGUAGE_CODES)[number];

/** The language of a first start, before the user has chosen one. */
export const DEFAULT_LANGUAGE: LanguageCode = "zh-CN";
/** Where every lookup turns when the current language has no text for a key. */
export const FALLBACK_LANGUAGE = "en" satisfies LanguageCode;

export type TranslationTable = Readonly<Partial<Record<TranslationKey, string>>>;

export const TRANSLATIONS: Readonly<Record<LanguageCode, TranslationTable>> = {
  en,
  "zh-CN": zhCN,
  "zh-TW": zhTW,
  ja,
  ko,
  es,
  fr,
  de,
  pt,
  ru,
  vi,
};

export function isLanguageCode(code: string): code is LanguageCode {
  return (LANGUAGE_CODES as readonly string[]).includes(code);
}
