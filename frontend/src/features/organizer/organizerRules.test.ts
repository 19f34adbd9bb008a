import { describe, expect, it } from 'vitest';
import { anEntry } from '../../test/records';
import { bySlot } from './rowSlots';
import { allTags, clickSelection, droppedIds, countsByFolder, groupByFolder, normalTag, sharedTags, viewEntries, viewGroups, viewOrder } from './organizerRules';

const folders = [
  { id: 2, name: 'Posters', created_at: '' },
  { id: 1, name: 'Default', created_at: '' },
  { id: 3, name: 'Empty', created_at: '' },
];
const entries = [
  anEntry({ id: 10, folder_id: 1, tags: ['red', 'sky'] }),
  anEntry({ id: 11, folder_id: 0, tags: ['sky', 'red', 'sea'] }),
  anEntry({ id: 12, folder_id: 2, tags: ['sky'] }),
  anEntry({ id: 13, folder_id: 7, tags: null }),
  anEntry({ id: 14, folder_id: 2, tags: ['zebra', 'red'] }),
];

describe('views and groups', () => {
  it.each([
    [null, [10, 11, 12, 13, 14]],
    // An entry without a folder counts as folder 1.
    [1, [10, 11]],
    [2, [12, 14]],
    [3, []],
  ])('folder %s shows %j', (open, ids) => {
    expect(viewEntries(entries, open).map((e) => e.id)).toEqual(ids);
  });

  it('groups in folder-list order, then folders only the entries name, without empty groups', () => {
    const groups = groupByFolder(entries, folders);
    expect(groups.map((g) => [g.folderId, g.name, g.entries.map((e) => e.id), g.size])).toEqual([
      [2, 'Posters', [12, 14], 2],
      [1, 'Default', [10, 11], 2],
      [7, null, [13], 1],
    ]);
    expect(viewOrder(groups).map((e) => e.id)).toEqual([12, 14, 10, 11, 13]);
  });

  it('sizes each group by its folder count from the start, so pages only fill places', () => {
    const counts = new Map([
      [1, 40],
      [2, 2],
      [3, 5],
      [9, 4],
    ]);
    // Folder 3 has nothing read yet and still has its group; folder 9 is known only by
    // its count; folder 7 holds more than its (missing) count says.
    expect(groupByFolder(entries, folders, counts).map((g) => [g.folderId, g.entries.length, g.size])).toEqual([
      [2, 2, 2],
      [1, 2, 40],
      [3, 0, 5],
      [7, 1, 1],
      [9, 0, 4],
    ]);
    // A later page adds entries to the groups but changes no group's size.
    const more = [...entries, anEntry({ id: 20, folder_id: 1 }), anEntry({ id: 21, folder_id: 3 })];
    const sizes = (list: typeof entries) => groupByFolder(list, folders, counts).map((g) => g.size);
    expect(sizes(more)).toEqual(sizes(entries));
  });

  it.each([
    [null, [2, 1, 3, 7]],
    [1, [1]],
    [3, [3]],
    [8, []],
  ])('open folder %s shows the groups %j', (open, ids) => {
    expect(viewGroups(entries, folders, open, new Map([[3, 5]])).map((g) => g.folderId)).toEqual(ids);
  });

  it('takes the backend counts per folder, those of no folder in folder 1, and knows every tag once, sorted', () => {
    const counts = [
      { folder_id: 0, count: 3 },
      { folder_id: 1, count: 2 },
      { folder_id: 2, count: 2 },
      { folder_id: 7, count: 1 },
    ];
    expect([...countsByFolder(counts)]).toEqual([
      [1, 5],
      [2, 2],
      [7, 1],
    ]);
    expect(allTags(entries)).toEqual(['red', 'sea', 'sky', 'zebra']);
  });

  it.each([
    [[10, 11], ['red', 'sky']],
    [[10, 11, 12], ['sky']],
    [[10, 13], []],
    [[14], ['red', 'zebra']],
    [[], []],
  ])('the selection %j shares %j', (ids, shared) => {
    expect(sharedTags(entries, new Set(ids))).toEqual(shared);
  });
});

describe('selection', () => {
  const order = [1, 2, 3, 4, 5, 6, 7];
  const none = { toggle: false, range: false };
  const ctrl = { toggle: true, range: false };
  const shift = { toggle: false, range: true };
  it.each([
    { name: 'a click selects only that card', from: [[1, 3], 3], click: 5, keys: none, to: [[5], 5] },
    { name: 'a click on the only selected card clears', from: [[5], 5], click: 5, keys: none, to: [[], null] },
    { name: 'a click on one of several keeps only it', from: [[4, 5], 5], click: 5, keys: none, to: [[5], 5] },
    { name: 'Ctrl adds a card', from: [[1], 1], click: 4, keys: ctrl, to: [[1, 4], 4] },
    { name: 'Ctrl removes a selected card', from: [[1, 4], 4], click: 1, keys: ctrl, to: [[4], 1] },
    { name: 'Shift from the 2nd to the 5th adds 2 to 5', from: [[7, 2], 2], click: 5, keys: shift, to: [[2, 3, 4, 5, 7], 5] },
    { name: 'Shift works backwards too', from: [[6], 6], click: 3, keys: shift, to: [[3, 4, 5, 6], 3] },
    { name: 'Shift without an earlier card adds just that one', from: [[], null], click: 3, keys: shift, to: [[3], 3] },
  ] as const)('$name', ({ from, click, keys, to }) => {
    const result = clickSelection({ selected: new Set(from[0]), last: from[1] }, click, keys, order);
    expect([[...result.selected].sort(), result.last]).toEqual([[...to[0]], to[1]]);
  });
});

it.each([
  ['[1,2,3]', [1, 2, 3]],
  ['[]', []],
  ['[1,"2"]', []],
  ['{"ids":[1]}', []],
  ['[1.5]', []],
  ['not json', []],
])('a drop of %j carries %j', (data, ids) => {
  expect(droppedIds(data)).toEqual(ids);
});

it.each([
  ['  Sunset ', 'sunset'],
  ['ÄRGER', 'ärger'],
  ['   ', ''],
])('the tag %j is stored as %j', (text, tag) => {
  expect(normalTag(text)).toBe(tag);
});

describe('bySlot', () => {
  it.each([
    // A run of drawn rows: each in the slot of its index modulo the count, the rest empty.
    [[3, 4, 5, 6], 4, [4, 5, 6, 3]],
    [[3, 4], 4, [4, undefined, undefined, 3]],
    [[], 2, [undefined, undefined]],
  ])('rows %j in %i slots', (indices, slots, held) => {
    expect(bySlot(indices.map((index) => ({ index })), slots).map((item) => item?.index)).toEqual(held);
  });
});
