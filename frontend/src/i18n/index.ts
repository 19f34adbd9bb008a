// Message tables and the typed translation function. English is the source:
// a key that English lacks does not compile, and missing entries of another
// language fall back to English.
import i18next from 'i18next';
import { initReactI18next, useTranslation } from 'react-i18next';
import { isLocale, type Locale } from '../lib/locale';
import { readStored, STORAGE_KEYS, writeStored } from '../lib/storage';
import { de } from './de';
import { en, type MessageTable } from './en';
import { es } from './es';

export type { MessageTable };
export type ErrorCode = keyof MessageTable['errors'];
export type MessageKey = Exclude<keyof MessageTable, 'errors'> | `errors.${ErrorCode}`;
export type MessageValues = Record<string, string | number>;
export type Translate = (key: MessageKey, values?: MessageValues) => string;

export const TABLES: Record<Locale, MessageTable> = { en, de, es };

/** i18next sees flat keys; the error group becomes "errors.<CODE>". */
export function flatten(table: MessageTable): Record<string, string> {
  const { errors, ...rest } = table;
  const out: Record<string, string> = { ...rest };
  for (const [code, text] of Object.entries(errors)) out[`errors.${code}`] = text;
  return out;
}

export function initI18n(locale: Locale): void {
  void i18next.use(initReactI18next).init({
    resources: Object.fromEntries(
      Object.entries(TABLES).map(([lng, table]) => [lng, { translation: flatten(table) }]),
    ),
    lng: locale,
    fallbackLng: 'en',
    initAsync: false,
    // Size-preset names such as "A4 Portrait (1.414:1)" are keys, so neither
    // "." nor ":" may split a key.
    keySeparator: false,
    nsSeparator: false,
    interpolation: { prefix: '{', suffix: '}', escapeValue: false },
    returnNull: false,
  });
  document.documentElement.lang = locale;
  i18next.on('languageChanged', (lng) => {
    document.documentElement.lang = lng;
  });
}

export function currentLocale(): Locale {
  const lng = i18next.language;
  return isLocale(lng) ? lng : 'en';
}

/** Switches the page language at once and remembers the choice. */
export function setLocale(locale: Locale): void {
  writeStored(STORAGE_KEYS.locale, locale);
  void i18next.changeLanguage(locale);
}

export function storedLocale(): string | null {
  return readStored(STORAGE_KEYS.locale);
}

/** Translation outside React (services, stores). */
export const t: Translate = (key, values) => i18next.t(key, values ?? {});

/** Translation in components; re-renders when the language changes. */
export function useT(): Translate {
  useTranslation();
  return t;
}

/** The error-group text of a code, or undefined when the table has none. */
export function errorText(code: string, values?: MessageValues): string | undefined {
  const key = `errors.${code}`;
  return i18next.exists(key) ? i18next.t(key, values ?? {}) : undefined;
}

/** The text of a key that may or may not be in the tables (size-preset names, statuses), else the fallback. */
export function textOr(key: string, fallback: string = key): string {
  return i18next.exists(key) ? i18next.t(key) : fallback;
}
