import { describe, expect, it } from 'vitest';
import type { HistoryPage } from '../api/types';
import { anEntry } from '../test/records';
import { extendPaged } from './historyPages';

const page = (...ids: number[]): HistoryPage => ({ items: ids.map((id) => anEntry({ id })), next_cursor: '' });
const ids = (list: { entries: { id: number }[] }) => list.entries.map((e) => e.id);

describe('extendPaged', () => {
  it('adds the pages that arrive, keeping an entry once where it was first seen', () => {
    const pages = [page(9, 8), page(8, 7), page(6, 9, 5)];
    let list = extendPaged(null, { pages: pages.slice(0, 1), pageParams: [] });
    expect(ids(list)).toEqual([9, 8]);
    list = extendPaged(list, { pages: pages.slice(0, 2), pageParams: [] });
    expect(ids(list)).toEqual([9, 8, 7]);
    list = extendPaged(list, { pages, pageParams: [] });
    expect(ids(list)).toEqual([9, 8, 7, 6, 5]);
    // Read again from the start (new page objects): worked out anew.
    expect(ids(extendPaged(list, { pages: [page(5, 7)], pageParams: [] }))).toEqual([5, 7]);
    expect(ids(extendPaged(list, undefined))).toEqual([]);
  });
});
