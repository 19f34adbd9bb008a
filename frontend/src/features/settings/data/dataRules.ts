/** The file name offered for a history export: the UTC date as eight digits. */
export function exportFileName(now: Date): string {
  const y = String(now.getUTCFullYear()).padStart(4, '0');
  const m = String(now.getUTCMonth() + 1).padStart(2, '0');
  const d = String(now.getUTCDate()).padStart(2, '0');
  return `brk_history_export_${y}${m}${d}.json`;
}

/** Sizes on the image folder card: whole KB below 1 MiB, MB with one decimal below 1 GiB, else GB with two. */
export function storeSizeText(bytes: number): string {
  const b = Math.max(0, bytes || 0);
  if (b < 1024 ** 2) return `${Math.round(b / 1024)} KB`;
  if (b < 1024 ** 3) return `${(b / 1024 ** 2).toFixed(1)} MB`;
  return `${(b / 1024 ** 3).toFixed(2)} GB`;
}
