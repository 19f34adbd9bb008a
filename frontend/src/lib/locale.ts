export const LOCALES = ['en', 'de', 'es'] as const;
export type Locale = (typeof LOCALES)[number];

export function isLocale(v: unknown): v is Locale {
  return typeof v === 'string' && (LOCALES as readonly string[]).includes(v);
}

/** The stored choice, else the browser's language when we have it, else English. */
export function chooseLocale(stored: string | null, preferred: string | undefined): Locale {
  if (isLocale(stored)) return stored;
  const base = (preferred ?? '').split('-')[0]?.toLowerCase();
  return isLocale(base) ? base : 'en';
}
