import type { en } from "./locales/en";

export type TranslationKey = keyof typeof en;

/** The composer's texts, which some tables leave to English. */
export type ComposerKey = "gambit.title" | "gambit.placeholder" | "gambit.send_failed_hint" | "gambit.send_empty_hint" | "gambit.image_too_large_hint";

export type FullTable = Readonly<Record<TranslationKey, string>>;
export type TableWithoutComposer = Readonly<Record<Exclude<TranslationKey, ComposerKey>, string>>;
