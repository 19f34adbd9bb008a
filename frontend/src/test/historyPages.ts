// A double of the paged history commands over a fixed list: the cursor is the
// position after the page, as text; the search keeps the entries whose prompt
// holds the term.
import type { HistoryPage, ImageDetails } from '../api/types';
import type { Handlers } from './backend';

function page(list: readonly ImageDetails[], cursor: string, limit: number): HistoryPage {
  const start = cursor ? Number(cursor) : 0;
  const end = start + limit;
  return { items: list.slice(start, end), next_cursor: end < list.length ? String(end) : '' };
}

export function pagedHistory(all: () => readonly ImageDetails[]): Handlers {
  return {
    GetHistoryPage: (cursor, limit) => page(all(), cursor, limit),
    SearchHistoryPage: (query, cursor, limit) =>
      page(
        all().filter((e) => e.prompt.includes(query)),
        cursor,
        limit,
      ),
  };
}
