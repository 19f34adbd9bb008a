// Native file dialogs of the desktop window, with the browser's own means as
// the fallback: the headless backend has no dialogs and refuses those commands.
import {
  OpenHistorySaveFileDialog,
  OpenImageSaveFileDialog,
  OpenJsonFileDialog,
  SelectImageStoreDirectory,
  SelectImportFolder,
} from '../api/commands.gen';
import { t } from '../i18n';
import { askText } from './dialogs';

/**
 * Runs a native dialog. Resolves with the chosen path, '' when the user
 * cancelled, or null when no native dialog is available (logged).
 */
async function native(run: () => Promise<string>, what: string): Promise<string | null> {
  try {
    return (await run()) ?? '';
  } catch (reason) {
    console.error(`no native ${what} dialog:`, reason);
    return null;
  }
}

export const openHistorySaveFileDialog = (defaultName: string) =>
  native(() => OpenHistorySaveFileDialog(defaultName), 'history export');

export const openImageSaveFileDialog = (defaultName: string) =>
  native(() => OpenImageSaveFileDialog(defaultName), 'image save');

export const openJsonFileDialog = () => native(() => OpenJsonFileDialog(), 'history import');

/** A folder to import images from: a path, '' when cancelled, null without a native dialog. */
export const selectImportFolder = () => native(() => SelectImportFolder(), 'import folder');

/** A folder from the native dialog, else typed by hand; '' when cancelled. */
export async function chooseFolder(): Promise<string> {
  const path = await native(() => SelectImageStoreDirectory(), 'folder');
  if (path !== null) return path;
  const typed = await askText(
    t('imageStoreLocation'),
    t('folderPathHint'),
    { label: t('folderPathLabel'), placeholder: '/home/…' },
    t('cancel'),
    t('apply'),
  );
  return typed ?? '';
}

/** Lets the browser save a URL (same origin) under a file name. */
export function downloadUrl(url: string, fileName: string): void {
  const a = document.createElement('a');
  a.href = url;
  a.download = fileName;
  a.rel = 'noopener';
  document.body.appendChild(a);
  a.click();
  a.remove();
}

/** Lets the browser save a text as a file. */
export function downloadText(fileName: string, text: string, type = 'application/json'): void {
  const url = URL.createObjectURL(new Blob([text], { type }));
  downloadUrl(url, fileName);
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

/** Reads a text file that the user picks in the browser; null when none was picked. */
export function pickTextFile(accept = '.json,application/json'): Promise<string | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept;
    input.addEventListener('change', () => {
      const file = input.files?.[0];
      if (!file) return resolve(null);
      file.text().then(resolve, (e: unknown) => {
        console.error('could not read the chosen file:', e);
        resolve(null);
      });
    });
    input.addEventListener('cancel', () => resolve(null));
    input.click();
  });
}
