import { useAppState } from "../shared/store";
import { translate, type TranslateFn } from "./translate";

/**
 * The lookup for the store's current language. A new function on every render, so a component that renders after a
 * language change shows the new texts without any memo keyed on the language.
 */
export function useTranslate(): TranslateFn {
  const lang = useAppState().state.currentLang;
  return (key, params) => translate(lang, key, params);
}
