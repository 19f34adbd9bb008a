// The page's own preferences in local storage. Values are text; a storage that
// refuses (private mode, quota) must not break the page.

export const STORAGE_KEYS = {
  theme: 'theme',
  locale: 'locale',
  disclaimer: 'hasAcceptedDisclaimer',
  lastHistoryId: 'brk_last_history_id',
  keepPromptOnFolderChange: 'brk_keep_prompt_on_folder_change',
  flipImageSize: 'studio.flipImageSize',
} as const;

export type StorageKey = (typeof STORAGE_KEYS)[keyof typeof STORAGE_KEYS];

export function readStored(key: StorageKey): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStored(key: StorageKey, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch (e) {
    console.error(`could not store "${key}":`, e);
  }
}
