import { describe, expect, it } from 'vitest';
import type { BatchVars } from '../../api/types';
import { t } from '../../i18n';
import { aJob, anEntry, aRequest } from '../../test/records';
import {
  ALL_FOLDERS,
  batchSize,
  entryKind,
  extendShown,
  lingeringRange,
  menuPosition,
  modelBadge,
  pendingJobs,
  relativeTimeText,
  rowTimeText,
  shownEntries,
  totalsText,
} from './historyRules';

const list = [
  anEntry({ id: 1, folder_id: 1, created_at: '2026-03-01T10:00:00Z', last_generated: '2026-03-05T10:00:00Z' }),
  anEntry({ id: 2, folder_id: 2, created_at: '2026-03-03T10:00:00Z', last_generated: '' }),
  anEntry({ id: 3, folder_id: 1, created_at: '2026-03-02T10:00:00Z', last_generated: '2026-03-04T10:00:00Z' }),
  anEntry({ id: 4, folder_id: 2, created_at: '2026-03-04T12:00:00Z', last_generated: '2026-03-04T12:00:00Z' }),
  // Imported without a folder: it is in the Default folder.
  anEntry({ id: 5, folder_id: 0, created_at: '2026-02-01T10:00:00Z', last_generated: '' }),
];

describe('shown list', () => {
  it.each([
    { folder: ALL_FOLDERS, sort: 'last_generated', ids: [1, 4, 3, 2, 5] },
    // An empty "last_generated" falls back to "created_at".
    { folder: 2, sort: 'last_generated', ids: [4, 2] },
    { folder: ALL_FOLDERS, sort: 'created', ids: [4, 2, 3, 1, 5] },
    { folder: 1, sort: 'created', ids: [3, 1, 5] },
    { folder: 9, sort: 'created', ids: [] },
  ] as const)('folder $folder by $sort', ({ folder, sort, ids }) => {
    expect(shownEntries(list, folder, sort).map((e) => e.id)).toEqual(ids);
  });
});

describe('shown list as pages arrive', () => {
  // Times that tie across pages, an older page holding newer entries, and each sort and filter.
  const at = (day: number) => `2026-03-${String(day).padStart(2, '0')}T10:00:00Z`;
  const days = [5, 3, 5, 9, 1, 3, 7, 5, 2, 9, 4, 1];
  const entries = days.map((day, i) => anEntry({ id: i + 1, folder_id: 1 + (i % 2), created_at: at(day), last_generated: i % 3 ? at(day + 1) : '' }));
  it.each([
    { folder: ALL_FOLDERS, sort: 'last_generated' },
    { folder: ALL_FOLDERS, sort: 'created' },
    { folder: 2, sort: 'created' },
  ] as const)('folder $folder by $sort: the same as all sorted at once', ({ folder, sort }) => {
    let shown = null;
    for (const end of [3, 3, 7, 8, 12]) {
      shown = extendShown(shown, entries.slice(0, end), folder, sort);
      expect(shown.shown.map((e) => e.id)).toEqual(shownEntries(entries.slice(0, end), folder, sort).map((e) => e.id));
    }
    // A list that is not the one before with more behind (reloaded, or another filter) is sorted anew.
    const reloaded = [...entries].reverse();
    expect(extendShown(shown, reloaded, folder, sort).shown).toEqual(shownEntries(reloaded, folder, sort));
    expect(extendShown(shown, entries, 1, sort).shown).toEqual(shownEntries(entries, 1, sort));
  });
});

describe('batch size', () => {
  it.each([
    { vars: undefined, size: 0 },
    { vars: {}, size: 0 },
    { vars: { a: ['1', '2', '3'], b: [], c: ['x', 'y'] }, size: 6 },
    { vars: { a: ['1'] }, size: 1 },
    { vars: { a: ['1', '2'], b: ['1', '2'], c: ['1', '2'] }, size: 8 },
  ] as { vars: BatchVars | undefined; size: number }[])('$vars gives $size', ({ vars, size }) => {
    expect(batchSize(vars)).toBe(size);
  });
});

it.each([
  ['flux:latest', 'flux'],
  ['x/z-image-turbo:fp8:extra', 'x/z-image-turbo'],
  ['openai/gpt-image-1', 'openai/gpt-image-1'],
  ['', ''],
])('model badge of %j is %j', (model, badge) => {
  expect(modelBadge(model)).toBe(badge);
});

it.each([
  [0, 'generation'],
  [1, 'upscale'],
  [2, 'analysis'],
  [7, 'generation'],
] as const)('entry type %i is a %s entry', (type, kind) => {
  expect(entryKind(type)).toBe(kind);
});

describe('relative time', () => {
  const now = Date.parse('2026-03-10T12:00:00Z');
  const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();
  it.each([
    { seconds: 0, text: 'Just now' },
    { seconds: 59, text: 'Just now' },
    { seconds: 90, text: '1 min ago' },
    { seconds: 600, text: '10 mins ago' },
    { seconds: 3599, text: '59 mins ago' },
    { seconds: 3600, text: '1 hr ago' },
    { seconds: 7200, text: '2 hrs ago' },
    { seconds: 30 * 3600, text: new Date(now - 30 * 3600 * 1000).toLocaleDateString('en') },
  ])('$seconds s ago reads $text', ({ seconds, text }) => {
    expect(relativeTimeText(t, ago(seconds), now, 'en')).toBe(text);
  });

  it('shows the local date of creation in "created" order', () => {
    const entry = anEntry({ id: 1, created_at: ago(90), last_generated: ago(30) });
    expect(rowTimeText(t, entry, 'created', now, 'en')).toBe(new Date(now - 90000).toLocaleDateString('en'));
    expect(rowTimeText(t, entry, 'last_generated', now, 'en')).toBe('Just now');
  });
});

it('counts pending, running and translating jobs of one entry', () => {
  const job = (id: string, status: 'pending' | 'running' | 'translating' | 'completed' | 'failed', historyId: number) =>
    aJob({ id, status, params: aRequest({ history_id: historyId }) });
  const jobs = [job('a', 'pending', 5), job('b', 'running', 5), job('c', 'translating', 5), job('d', 'completed', 5), job('e', 'failed', 5), job('f', 'running', 6)];
  expect(pendingJobs(jobs, 5)).toBe(3);
  expect(pendingJobs(jobs, 7)).toBe(0);
});

it('writes the totals as images and whole megabytes', () => {
  expect(totalsText(t, { total_images: 12, total_processing_ms: 0, total_size_bytes: 5.6 * 1048576 })).toBe('(12 imgs, 6 MB)');
  expect(totalsText(t, { total_images: 0, total_processing_ms: 0, total_size_bytes: 0 })).toBe('(0 imgs, 0 MB)');
});

describe('context menu position', () => {
  const menu = { width: 160, height: 120 };
  const view = { width: 1000, height: 700 };
  it.each([
    { at: [100, 100], place: { left: 100, top: 100 } },
    // Past the right edge: moved left by its width.
    { at: [950, 100], place: { left: 790, top: 100 } },
    // Past the bottom: moved up to fit above it.
    { at: [100, 650], place: { left: 100, top: 575 } },
    { at: [995, 699], place: { left: 835, top: 575 } },
    // Never nearer than 5 px to the left or top.
    { at: [0, 0], place: { left: 5, top: 5 } },
  ])('a pointer at $at opens it at $place', ({ at, place }) => {
    expect(menuPosition(at[0]!, at[1]!, menu, view)).toEqual(place);
  });

  it('stays inside a window smaller than the menu is wide', () => {
    expect(menuPosition(50, 50, menu, { width: 120, height: 700 })).toEqual({ left: 5, top: 50 });
  });
});

describe('lingeringRange', () => {
  // Each step is the drawn run (startIndex..endIndex, overscan 1, 100 rows); the
  // answer is the first and last row kept in the document.
  it('keeps rows that scrolled out until a batch has gathered, then only the drawn ones', () => {
    const keep = lingeringRange(4);
    const step = (startIndex: number, endIndex: number, count = 100) => {
      const rows = keep({ startIndex, endIndex, overscan: 1, count });
      return [rows[0], rows.at(-1), rows.length];
    };
    expect(step(0, 5)).toEqual([0, 6, 7]);
    expect(step(2, 7)).toEqual([0, 8, 9]);
    expect(step(5, 10)).toEqual([0, 11, 12]);
    // Five rows beyond the drawn seven: the batch leaves.
    expect(step(6, 11)).toEqual([5, 12, 8]);
    // Scrolling back keeps the rows below.
    expect(step(4, 9)).toEqual([3, 12, 10]);
    // A jump away and a shorter list start over from the drawn run.
    expect(step(50, 55)).toEqual([49, 56, 8]);
    expect(step(0, 5, 3)).toEqual([0, 2, 3]);
    expect(step(0, 0, 0)).toEqual([undefined, undefined, 0]);
  });
});
