// Pure rules of the history panel: which entries it shows in which order, and
// the values each row derives from its entry and from the queue.
import type { Range } from '@tanstack/react-virtual';
import type { BatchVars, ImageDetails, ImageStats, Job } from '../../api/types';
import type { Translate } from '../../i18n';
import { startsWith } from '../../lib/arrays';
import { relativeTime } from '../../lib/format';
import { folderOf } from '../../lib/folders';

export type HistorySort = 'last_generated' | 'created';

/** Folder filter value that shows every folder. */
export const ALL_FOLDERS = -1;

const BUSY: ReadonlySet<string> = new Set(['pending', 'running', 'translating']);

function time(iso: string | undefined): number {
  const at = Date.parse(iso ?? '');
  return Number.isNaN(at) ? 0 : at;
}

/** The time a row sorts and shows by: the newest image, else the entry's own. */
export function activityTime(entry: ImageDetails, sort: HistorySort): string {
  return sort === 'last_generated' && entry.last_generated ? entry.last_generated : entry.created_at;
}

/** The list filtered by folder (unless -1; an entry without a folder is in the Default folder) and sorted newest first. */
export function shownEntries(list: readonly ImageDetails[], folder: number, sort: HistorySort): ImageDetails[] {
  return extendShown(null, list, folder, sort).shown;
}

/** An entry with the time it sorts by. */
interface Timed {
  entry: ImageDetails;
  at: number;
}

/** What extendShown answered for a list, kept so that the next, longer list can extend it. */
export interface ShownList {
  list: readonly ImageDetails[];
  folder: number;
  sort: HistorySort;
  shown: ImageDetails[];
  timed: Timed[];
}

/**
 * shownEntries, reusing what `before` answered when `list` only adds entries behind
 * its list (a page arrived): then only the added entries are read and sorted, and
 * merged into the sorted ones, so a page costs its own size rather than the whole
 * list's (which may hold 10,000). The answer is the same as sorting all anew: the
 * sort is stable, and among equal times the entries from before come first.
 */
export function extendShown(before: ShownList | null, list: readonly ImageDetails[], folder: number, sort: HistorySort): ShownList {
  const reuse = before !== null && before.folder === folder && before.sort === sort && startsWith(list, before.list);
  const added = reuse ? list.slice(before.list.length) : list;
  const kept = folder === ALL_FOLDERS ? added : added.filter((e) => folderOf(e) === folder);
  // Each time is read once; a stable sort keeps the backend's order among equal times.
  const sorted = kept.map((entry) => ({ entry, at: time(activityTime(entry, sort)) })).sort((a, b) => b.at - a.at);
  const timed = reuse ? mergeTimed(before.timed, sorted) : sorted;
  return { list, folder, sort, shown: timed.map((t) => t.entry), timed };
}

/** Two lists sorted newest first as one; among equal times those of `first` come first. */
function mergeTimed(first: readonly Timed[], second: readonly Timed[]): Timed[] {
  if (second.length === 0) return [...first];
  const out: Timed[] = [];
  let i = 0;
  for (const next of second) {
    for (let old = first[i]; old && old.at >= next.at; old = first[++i]) out.push(old);
    out.push(next);
  }
  return out.concat(first.slice(i));
}

/** 0 without variables; else the product of each list's length, an empty list counting as 1. */
export function batchSize(vars: BatchVars | null | undefined): number {
  const lists = Object.values(vars ?? {});
  if (lists.length === 0) return 0;
  return lists.reduce((n, values) => n * Math.max(values?.length ?? 0, 1), 1);
}

/** The model name without its tag: everything from the first ":" on is dropped. */
export function modelBadge(model: string): string {
  const at = model.indexOf(':');
  return at >= 0 ? model.slice(0, at) : model;
}

/** Jobs still to finish for an entry: pending, running or translating. */
export function pendingJobs(jobs: readonly Job[], entryId: number): number {
  return jobs.filter((j) => BUSY.has(j.status) && j.params?.history_id === entryId).length;
}

export type EntryKind = 'generation' | 'upscale' | 'analysis';

export function entryKind(entryType: number): EntryKind {
  if (entryType === 1) return 'upscale';
  if (entryType === 2) return 'analysis';
  return 'generation';
}

/** "Just now", "5 mins ago", "1 hr ago" or the local date. */
export function relativeTimeText(t: Translate, iso: string, now: number = Date.now(), locale?: string): string {
  const rel = relativeTime(iso, now, locale);
  switch (rel.kind) {
    case 'justNow':
      return t('justNow');
    case 'minutes':
      return `${rel.count} ${t(rel.count === 1 ? 'minAgo' : 'minsAgo')}`;
    case 'hours':
      return `${rel.count} ${t(rel.count === 1 ? 'hrAgo' : 'hrsAgo')}`;
    default:
      return rel.text;
  }
}

/** The row's time: relative for "last generated" order, the local date for "created". */
export function rowTimeText(t: Translate, entry: ImageDetails, sort: HistorySort, now = Date.now(), locale?: string): string {
  if (sort === 'created') {
    const at = Date.parse(entry.created_at);
    return Number.isNaN(at) ? '' : new Date(at).toLocaleDateString(locale);
  }
  return relativeTimeText(t, activityTime(entry, sort), now, locale);
}

/** "(12 imgs, 34 MB)": the header's totals. */
export function totalsText(t: Translate, stats: ImageStats): string {
  const mb = Math.round(stats.total_size_bytes / 1048576);
  return `(${stats.total_images} ${t('imagesShort')}, ${mb} MB)`;
}

const EDGE = 5;

/**
 * Where a context menu of the given size opens for a pointer at (x, y): moved
 * left by its width when it would pass the right edge, up when it would pass
 * the bottom, and never closer than 5 px to any edge of the window.
 */
export function menuPosition(
  x: number,
  y: number,
  menu: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  let left = x + menu.width > view.width - EDGE ? x - menu.width : x;
  let top = y + menu.height > view.height - EDGE ? view.height - EDGE - menu.height : y;
  left = Math.max(EDGE, Math.min(left, view.width - EDGE - menu.width));
  top = Math.max(EDGE, Math.min(top, view.height - EDGE - menu.height));
  return { left, top };
}

/** Rows past the drawn ones that may stay in the document before they are taken out together. */
export const LINGER_ROWS = 24;

/**
 * A range extractor for the list that lets rows which scrolled out stay in the document
 * until LINGER_ROWS of them have gathered, then takes them out in one go. Taking a row
 * out of the list while rows follow it makes the browser restyle the whole list (a
 * sibling rule of the base style sheet, `legend + *`, applies to any element); in
 * batches that happens once every few frames instead of on every scroll step. The rows
 * stay in their order, which is the order of Tab.
 */
export function lingeringRange(linger = LINGER_ROWS): (range: Range) => number[] {
  let low = 0;
  let high = -1;
  return ({ startIndex, endIndex, overscan, count }) => {
    const from = Math.max(0, startIndex - overscan);
    const to = Math.min(count - 1, endIndex + overscan);
    // The kept run grows over the drawn one while the two touch; once it holds more
    // than `linger` rows besides the drawn ones, or the view jumped away, it is the
    // drawn run again.
    const wideLow = Math.min(low, from);
    const wideHigh = Math.min(Math.max(high, to), count - 1);
    const touches = from <= high + 1 && to >= low - 1;
    if (touches && wideHigh - wideLow - (to - from) <= linger) [low, high] = [wideLow, wideHigh];
    else [low, high] = [from, to];
    return Array.from({ length: Math.max(0, high - low + 1) }, (_, i) => low + i);
  };
}
