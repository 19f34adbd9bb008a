/** Folder 1 is the Default folder; an entry without a folder (0) belongs to it. */
export const DEFAULT_FOLDER = 1;

/** The folder an entry is shown in: its own, or the Default folder when it has none. */
export function folderOf(entry: { folder_id: number }): number {
  return entry.folder_id || DEFAULT_FOLDER;
}
