// Rules of a folder import without React: which uploaded files are sent and in
// which batches, their paths, how the counts add up and the time left.
import type { ImageImportResult } from '../../../api/types';

/** The files the backend reads; others are left out before the upload. */
export const IMAGE_NAME = /\.(png|jpe?g|webp)$/i;

/** One batch stays well under the bridge's 64 MB request limit once in base64. */
export const BATCH_BYTES = 12 * 1024 * 1024;
export const BATCH_FILES = 40;
/** A single file above this cannot be sent in one request. */
export const MAX_FILE_BYTES = 40 * 1024 * 1024;

export interface UploadFile {
  name: string;
  size: number;
  /** "folder/sub/a.png" as the browser gives it for a folder upload. */
  webkitRelativePath: string;
}

/** The path below the chosen folder: the browser puts the folder's own name first. */
export function relativePath(file: UploadFile): string {
  const path = file.webkitRelativePath || file.name;
  const slash = path.indexOf('/');
  return slash >= 0 && file.webkitRelativePath ? path.slice(slash + 1) : path;
}

export type SkipReason = 'notImage' | 'tooLarge';

/** The files to send in batches (in path order), and those left out with the reason. */
export function planUpload<F extends UploadFile>(files: readonly F[]): { batches: F[][]; skipped: { file: string; reason: SkipReason }[] } {
  const sorted = [...files].sort((a, b) => relativePath(a).localeCompare(relativePath(b)));
  const skipped: { file: string; reason: SkipReason }[] = [];
  const batches: F[][] = [];
  let batch: F[] = [];
  let bytes = 0;
  for (const file of sorted) {
    if (!IMAGE_NAME.test(file.name)) {
      skipped.push({ file: relativePath(file), reason: 'notImage' });
      continue;
    }
    if (file.size > MAX_FILE_BYTES) {
      skipped.push({ file: relativePath(file), reason: 'tooLarge' });
      continue;
    }
    if (batch.length > 0 && (batch.length >= BATCH_FILES || bytes + file.size > BATCH_BYTES)) {
      batches.push(batch);
      batch = [];
      bytes = 0;
    }
    batch.push(file);
    bytes += file.size;
  }
  if (batch.length > 0) batches.push(batch);
  return { batches, skipped };
}

export const NO_RESULT: ImageImportResult = { imported: 0, duplicates: 0, skipped: [] };

/** Two results as one. */
export function addResults(a: ImageImportResult, b: ImageImportResult): ImageImportResult {
  const skipped = [...(a.skipped ?? []), ...(b.skipped ?? [])];
  return { imported: a.imported + b.imported, duplicates: a.duplicates + b.duplicates, skipped };
}

/** Seconds left at the pace so far; null before the first file or after the last. */
export function secondsLeft(elapsedMs: number, done: number, total: number): number | null {
  if (done <= 0 || done >= total || elapsedMs <= 0) return null;
  return Math.ceil(((elapsedMs / done) * (total - done)) / 1000);
}

/** "42 s", "3 min", "1 h 5 min": the time left, rounded up to whole minutes above one minute. */
export function leftText(seconds: number): string {
  if (seconds < 60) return `${seconds} s`;
  const minutes = Math.ceil(seconds / 60);
  if (minutes < 60) return `${minutes} min`;
  return `${Math.floor(minutes / 60)} h ${minutes % 60} min`;
}
