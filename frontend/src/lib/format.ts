// Texts for sizes and times that several views show.

const UNITS = ['Bytes', 'KB', 'MB', 'GB'] as const;

/** "0 B" for nothing; else the size in the largest unit not above it, up to two decimals: "1.5 KB". */
export function fileSizeText(bytes: number | null | undefined): string {
  if (!bytes || bytes <= 0) return '0 B';
  const power = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  const value = Number((bytes / 1024 ** power).toFixed(2));
  return `${value} ${UNITS[power]}`;
}

/** What a relative time reads as: a unit with its count, or a local date. */
export type RelativeTime =
  | { kind: 'justNow' }
  | { kind: 'minutes' | 'hours'; count: number }
  | { kind: 'date'; text: string };

/** Under a minute "just now", under an hour whole minutes, under a day whole hours, else the local date. */
export function relativeTime(iso: string, now: number = Date.now(), locale?: string): RelativeTime {
  const at = Date.parse(iso);
  const seconds = (now - at) / 1000;
  if (Number.isNaN(at)) return { kind: 'date', text: '' };
  if (seconds < 60) return { kind: 'justNow' };
  if (seconds < 3600) return { kind: 'minutes', count: Math.floor(seconds / 60) };
  if (seconds < 86400) return { kind: 'hours', count: Math.floor(seconds / 3600) };
  return { kind: 'date', text: new Date(at).toLocaleDateString(locale) };
}
