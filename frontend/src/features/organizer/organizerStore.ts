// The organizer's state for the page's whole life: the open folder and the
// selection survive leaving the view and coming back. The entries, folders and
// counts are read by the page through the query cache; after a change here the
// page's refresher marks them stale.
import { create } from 'zustand';
import {
  BulkAddTag,
  BulkMovePromptHistoryToFolder,
  BulkRemoveTag,
  CreateFolder,
  DeleteFolder,
  RenameFolder,
} from '../../api/commands.gen';
import { t } from '../../i18n';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';
import { clickSelection, normalTag, type ClickKeys } from './organizerRules';

export interface OrganizerState {
  /** null: all images. */
  openFolder: number | null;
  selected: ReadonlySet<number>;
  lastSelected: number | null;
  newFolder: { shown: boolean; name: string };
  rename: { folderId: number; name: string } | null;
  folderBusy: boolean;
  dragOver: number | null;
  tagInput: string;
  tagBusy: boolean;
}

const initial: OrganizerState = {
  openFolder: null,
  selected: new Set(),
  lastSelected: null,
  newFolder: { shown: false, name: '' },
  rename: null,
  folderBusy: false,
  dragOver: null,
  tagInput: '',
  tagBusy: false,
};

export const useOrganizer = create<OrganizerState>(() => initial);

const set = useOrganizer.setState;
const get = useOrganizer.getState;

let refresher: () => Promise<unknown> = async () => {};

/** The page sets how its data are read again after a change (it owns the query cache). */
export function setOrganizerRefresher(refresh: () => Promise<unknown>): void {
  refresher = refresh;
}

async function loadOrganizer(): Promise<void> {
  await refresher();
}

/** Entries that are gone cannot stay selected. */
export function keepSelected(present: ReadonlySet<number>): void {
  const { selected } = get();
  if ([...selected].every((id) => present.has(id))) return;
  set({ selected: new Set([...selected].filter((id) => present.has(id))) });
}

export function openFolder(folderId: number | null): void {
  set({ openFolder: folderId });
}

export function clickEntry(id: number, keys: ClickKeys, order: readonly number[]): void {
  const { selected, last } = clickSelection({ selected: get().selected, last: get().lastSelected }, id, keys, order);
  set({ selected, lastSelected: last });
}

export function selectOnly(ids: readonly number[]): void {
  set({ selected: new Set(ids), lastSelected: ids.at(-1) ?? null });
}

export function clearSelection(): void {
  set({ selected: new Set(), lastSelected: null });
}

async function folderAction(run: () => Promise<unknown>): Promise<boolean> {
  set({ folderBusy: true });
  try {
    await run();
    return true;
  } catch (e) {
    notify(errorMessage(e), 'error');
    return false;
  } finally {
    set({ folderBusy: false });
    await loadOrganizer();
  }
}

export async function createFolder(): Promise<void> {
  const name = get().newFolder.name.trim();
  if (!name) return;
  if (await folderAction(() => CreateFolder(name))) set({ newFolder: { shown: false, name: '' } });
}

export async function renameFolder(): Promise<void> {
  const rename = get().rename;
  if (!rename || !rename.name.trim()) return;
  if (await folderAction(() => RenameFolder(rename.folderId, rename.name.trim()))) set({ rename: null });
}

export async function deleteFolder(folderId: number): Promise<void> {
  // Folder 1 holds every entry without a folder; it always stays.
  if (folderId === 1) return;
  if ((await folderAction(() => DeleteFolder(folderId))) && get().openFolder === folderId) set({ openFolder: null });
}

/** Moves entries to a folder (also the one they are in), then reloads; false when the move failed. */
export async function moveEntries(ids: readonly number[], folderId: number): Promise<boolean> {
  set({ dragOver: null });
  if (ids.length === 0) return false;
  let moved = true;
  try {
    await BulkMovePromptHistoryToFolder([...ids], folderId);
    clearSelection();
  } catch (e) {
    console.error('could not move the entries:', e);
    notify(t('failedToMove'), 'error');
    moved = false;
  }
  await loadOrganizer();
  return moved;
}

async function tagAction(run: (ids: number[]) => Promise<unknown>, failure: 'failedToAddTag' | 'failedToRemoveTag'): Promise<boolean> {
  const ids = [...get().selected];
  if (ids.length === 0 || get().tagBusy) return false;
  set({ tagBusy: true });
  try {
    await run(ids);
    return true;
  } catch (e) {
    console.error('tag change failed:', e);
    notify(t(failure), 'error');
    return false;
  } finally {
    set({ tagBusy: false });
    await loadOrganizer();
  }
}

/** Adds the typed tag, or the given one, to every selected entry. */
export async function addTag(text?: string): Promise<void> {
  const tag = normalTag(text ?? get().tagInput);
  if (!tag) return;
  if ((await tagAction((ids) => BulkAddTag(ids, tag), 'failedToAddTag')) && text === undefined) set({ tagInput: '' });
}

export async function removeTag(tag: string): Promise<void> {
  await tagAction((ids) => BulkRemoveTag(ids, tag), 'failedToRemoveTag');
}

/** Back to the state of a fresh page; for tests. */
export function resetOrganizerForTests(): void {
  refresher = async () => {};
  set(initial, true);
}
