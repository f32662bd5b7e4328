export {
  DEFAULT_LANGUAGE,
  FALLBACK_LANGUAGE,
  LANGUAGE_CODES,
  TRANSLATIONS,
  isLanguageCode,
  type ComposerKey,
  type LanguageCode,
  type TranslationKey,
  type TranslationTable,
} from "./translations";
export { fillPlaceholders, translate, type TranslateFn, type TranslateParams } from "./translate";
export { useTranslate } from "./useTranslate";
