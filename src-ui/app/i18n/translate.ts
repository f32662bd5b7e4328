import { FALLBACK_LANGUAGE, TRANSLATIONS, type TranslationTable } from "./translations";

/** Placeholder values by name; an undefined value leaves its placeholder as it is. */
export type TranslateParams = Readonly<Record<string, string | number | undefined>>;
export type TranslateFn = (key: string, params?: TranslateParams) => string;

// Own properties only: a stored language or a key such as "constructor" or "__proto__" must not find something
// inherited from Object.prototype and hand it out as a table or a text.
function ownEntry<T>(record: Readonly<Record<string, T>>, name: string): T | undefined {
  return Object.hasOwn(record, name) ? record[name] : undefined;
}

const PLACEHOLDER = /\{([^{}]*)\}/g;

/**
 * Fills every "{name}" of `text` whose name has a value in `params`. One pass over the text as written, so a value
 * that itself looks like "{name}" (a file name, a user's label) is inserted verbatim instead of being filled in turn.
 */
export function fillPlaceholders(text: string, params: TranslateParams): string {
  return text.replace(PLACEHOLDER, (whole, name: string) => {
    const value = ownEntry(params, name);
    return value === undefined ? whole : String(value);
  });
}

const pluralRules = new Map<string, Intl.PluralRules>();

/**
 * A numeric `count` picks the language's plural form of the text: the key followed by "." and the form's name
 * ("task.turns.one" for "1 turn"), where the table has it; the plain key is every other form.
 */
function pluralKey(lang: string, key: string, params: TranslateParams | undefined): string | undefined {
  const count = params === undefined ? undefined : ownEntry(params, "count");
  if (typeof count !== "number") return undefined;
  let rules = pluralRules.get(lang);
  if (rules === undefined) {
    rules = new Intl.PluralRules(lang);
    pluralRules.set(lang, rules);
  }
  return `${key}.${rules.select(count)}`;
}

/**
 * The text of `key` in `lang`, in the plural form of a numeric `count`, with its placeholders filled from `params`.
 * An unknown language reads English; a key missing from the language's table reads the English text; a key no table
 * has comes back as the key itself, never as an empty text, so a caller with its own fallback compares the result
 * with the key.
 */
export function translate(lang: string, key: string, params?: TranslateParams): string {
  const fallback = TRANSLATIONS[FALLBACK_LANGUAGE] as Readonly<Record<string, string>>;
  const known = ownEntry<TranslationTable>(TRANSLATIONS, lang);
  const table = (known ?? fallback) as Readonly<Record<string, string>>;
  const plural = pluralKey(known === undefined ? FALLBACK_LANGUAGE : lang, key, params);
  const text = (plural === undefined ? undefined : ownEntry(table, plural)) ?? ownEntry(table, key) ?? ownEntry(fallback, key) ?? key;
  return params === undefined ? text : fillPlaceholders(text, params);
}
