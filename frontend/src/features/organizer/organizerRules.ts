// Pure rules of the organizer: which entries a view shows, how they group by
// folder, the counts and tags, and what a click does to the selection.
import type { Folder, FolderCount, ImageDetails } from '../../api/types';
import { folderOf } from '../../lib/folders';


/** The entries of the open folder, or all of them when none is open. */
export function viewEntries(entries: readonly ImageDetails[], open: number | null): ImageDetails[] {
  return open === null ? [...entries] : entries.filter((e) => folderOf(e) === open);
}

/** The backend's counts per folder id, with entries of no folder (0) counted in folder 1, as the grid shows them. */
export function countsByFolder(counts: readonly FolderCount[]): Map<number, number> {
  const out = new Map<number, number>();
  for (const c of counts) {
    const folder = folderOf(c);
    out.set(folder, (out.get(folder) ?? 0) + c.count);
  }
  return out;
}

export function allTags(entries: readonly ImageDetails[]): string[] {
  return [...new Set(entries.flatMap((e) => e.tags ?? []))].sort();
}

/** Tags that every selected entry carries, sorted; none without a selection. */
export function sharedTags(entries: readonly ImageDetails[], selected: ReadonlySet<number>): string[] {
  const chosen = entries.filter((e) => selected.has(e.id));
  if (chosen.length === 0) return [];
  const [first, ...rest] = chosen;
  return (first?.tags ?? []).filter((tag, i, all) => all.indexOf(tag) === i && rest.every((e) => e.tags?.includes(tag))).sort();
}

export interface FolderGroup {
  folderId: number;
  /** The folder's name; null for a folder that only entries name. */
  name: string | null;
  /** The group's entries read so far, in list order. */
  entries: ImageDetails[];
  /**
   * Cards the group holds once every page is read: the folder's count in the whole
   * library (or what is read, when more). The grid keeps room for them all from the
   * start, so a page that arrives fills places instead of moving the groups below.
   */
  size: number;
}

/**
 * Groups in folder-list order, then folders that only entries name; a folder with
 * neither a count nor an entry read is left out.
 */
export function groupByFolder(entries: readonly ImageDetails[], folders: readonly Folder[], counts: ReadonlyMap<number, number> = new Map()): FolderGroup[] {
  const byFolder = new Map<number, ImageDetails[]>();
  for (const e of entries) {
    const list = byFolder.get(folderOf(e));
    if (list) list.push(e);
    else byFolder.set(folderOf(e), [e]);
  }
  const group = (folderId: number, name: string | null): FolderGroup => {
    const list = byFolder.get(folderId) ?? [];
    return { folderId, name, entries: list, size: Math.max(counts.get(folderId) ?? 0, list.length) };
  };
  const listed = new Set(folders.map((f) => f.id));
  const unknown = [...new Set([...byFolder.keys(), ...counts.keys()])].filter((id) => !listed.has(id)).sort((a, b) => a - b);
  return [...folders.map((f) => group(f.id, f.name)), ...unknown.map((id) => group(id, null))].filter((g) => g.size > 0);
}

/** The groups a view shows: one per folder in the all-images view, else the open folder alone. */
export function viewGroups(entries: readonly ImageDetails[], folders: readonly Folder[], open: number | null, counts: ReadonlyMap<number, number> = new Map()): FolderGroup[] {
  if (open === null) return groupByFolder(entries, folders, counts);
  const shown = viewEntries(entries, open);
  const size = Math.max(counts.get(open) ?? 0, shown.length);
  return size > 0 ? [{ folderId: open, name: folders.find((f) => f.id === open)?.name ?? null, entries: shown, size }] : [];
}

/** The order a view shows its cards in (the entries read so far): group after group. */
export function viewOrder(groups: readonly FolderGroup[]): ImageDetails[] {
  return groups.flatMap((g) => g.entries);
}

export interface Selection {
  selected: ReadonlySet<number>;
  last: number | null;
}

export interface ClickKeys {
  /** Ctrl, or Cmd on a Mac. */
  toggle: boolean;
  range: boolean;
}

/**
 * A plain click selects only that entry (or clears the selection when it was
 * the only one); Ctrl/Cmd toggles it; Shift adds the range from the last
 * selected entry to it, in the order of `order` (the ids as the view shows them).
 */
export function clickSelection(current: Selection, id: number, keys: ClickKeys, order: readonly number[]): Selection {
  if (keys.range && current.last !== null) {
    const from = order.indexOf(current.last);
    const to = order.indexOf(id);
    if (from >= 0 && to >= 0) {
      const [a, b] = from < to ? [from, to] : [to, from];
      return { selected: new Set([...current.selected, ...order.slice(a, b + 1)]), last: id };
    }
  }
  if (keys.toggle || keys.range) {
    const selected = new Set(current.selected);
    if (selected.has(id)) selected.delete(id);
    else selected.add(id);
    return { selected, last: id };
  }
  if (current.selected.size === 1 && current.selected.has(id)) return { selected: new Set(), last: null };
  return { selected: new Set([id]), last: id };
}

/** The ids a drop carries: a JSON list of whole numbers, anything else carries none. */
export function droppedIds(data: string): number[] {
  try {
    const value: unknown = JSON.parse(data);
    return Array.isArray(value) && value.every((v) => Number.isInteger(v)) ? (value as number[]) : [];
  } catch {
    return [];
  }
}

/** How a tag is stored: trimmed and in lower case. */
export function normalTag(text: string): string {
  return text.trim().toLowerCase();
}
