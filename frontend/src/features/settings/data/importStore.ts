// A folder import for the page's whole life: it goes on while the user leaves
// the settings and uses the library, and the Data page shows where it stands
// when it is opened again. In the window the backend walks the folder itself
// (its progress comes as events); in the browser the page uploads the chosen
// folder's files in batches and can stop between two of them.
import type { QueryClient } from '@tanstack/react-query';
import { create } from 'zustand';
import { subscribe } from '../../../api/bridge';
import { CancelImageImport, ImportImageFiles, ImportImagesFromFolder } from '../../../api/commands.gen';
import { queryKeys } from '../../../api/queryKeys';
import type { ImageImportResult, ImportImageFile } from '../../../api/types';
import { t } from '../../../i18n';
import { fileToBase64 } from '../../../lib/fileData';
import { errorMessage } from '../../../shell/errors';
import { notify } from '../../../shell/notices';
import { addResults, NO_RESULT, planUpload, relativePath } from './importRules';

export interface ImportState {
  running: boolean;
  /** A cancel was asked for and the import has not stopped yet. */
  stopping: boolean;
  done: number;
  total: number;
  current: string;
  startedAt: number;
  /** The last finished import, until the next starts. */
  result: ImageImportResult | null;
  cancelled: boolean;
}

const IDLE: ImportState = { running: false, stopping: false, done: 0, total: 0, current: '', startedAt: 0, result: null, cancelled: false };

export const useImport = create<ImportState>(() => IDLE);

const set = useImport.setState;
let stopUpload = false;

function start(total: number): boolean {
  if (useImport.getState().running) return false;
  stopUpload = false;
  set({ ...IDLE, running: true, total, startedAt: Date.now() });
  return true;
}

function finish(result: ImageImportResult, qc: QueryClient): void {
  const { stopping } = useImport.getState();
  set({ running: false, stopping: false, result, cancelled: stopping });
  void qc.invalidateQueries({ queryKey: queryKeys.history });
  void qc.invalidateQueries({ queryKey: queryKeys.imageStore });
  notify(t('importFinished', { imported: result.imported, duplicates: result.duplicates, skipped: result.skipped?.length ?? 0 }), 'success');
}

function fail(reason: unknown, partial: ImageImportResult, qc: QueryClient): void {
  set({ running: false, stopping: false, result: partial, cancelled: false });
  void qc.invalidateQueries({ queryKey: queryKeys.history });
  notify(`${t('importFailed')} ${errorMessage(reason)}`, 'error');
}

/** Imports a folder the backend reads itself (the window's folder dialog chose it). */
export async function importFolder(folder: string, qc: QueryClient): Promise<void> {
  if (!start(0)) return;
  const unsubscribe = subscribe('library-import:progress', (p) => {
    if (p && typeof p.total === 'number') set({ done: p.done, total: p.total, current: p.current_file });
  });
  try {
    finish((await ImportImagesFromFolder(folder)) ?? NO_RESULT, qc);
  } catch (reason) {
    fail(reason, NO_RESULT, qc);
  } finally {
    unsubscribe();
  }
}

/** Imports the files of a folder chosen in the browser, a batch per request. */
export async function importUpload(files: readonly File[], qc: QueryClient): Promise<void> {
  const plan = planUpload(files);
  const reasons = { notImage: t('importNotImage'), tooLarge: t('importTooLarge') };
  let result: ImageImportResult = { ...NO_RESULT, skipped: plan.skipped.map((s) => ({ file: s.file, reason: reasons[s.reason] })) };
  if (!start(plan.batches.reduce((n, b) => n + b.length, 0))) return;
  try {
    for (const batch of plan.batches) {
      if (stopUpload) break;
      set({ current: relativePath(batch[0]!) });
      // A file the browser cannot read (gone, no permission) is listed, not the end of the import.
      const read = await Promise.all(
        batch.map(async (file): Promise<ImportImageFile | { file: string; failure: string }> => {
          try {
            return { file: relativePath(file), data: await fileToBase64(file), modified_at: new Date(file.lastModified).toISOString() };
          } catch (reason) {
            return { file: relativePath(file), failure: errorMessage(reason) };
          }
        }),
      );
      const sent = read.flatMap((r) => ('data' in r ? [r] : []));
      const unread = read.flatMap((r) => ('failure' in r ? [{ file: r.file, reason: `${t('importUnreadable')} ${r.failure}` }] : []));
      result = addResults(result, { ...NO_RESULT, skipped: unread });
      if (sent.length > 0) result = addResults(result, (await ImportImageFiles(sent)) ?? NO_RESULT);
      set((s) => ({ done: s.done + batch.length }));
    }
    finish(result, qc);
  } catch (reason) {
    fail(reason, result, qc);
  }
}

/** Asks the running import to stop; what is done stays. */
export function cancelImport(): void {
  if (!useImport.getState().running) return;
  set({ stopping: true });
  stopUpload = true;
  CancelImageImport().catch((reason: unknown) => console.error('could not cancel the import:', reason));
}
