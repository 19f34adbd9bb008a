// The history a page at a time: the list or a search, read with GetHistoryPage /
// SearchHistoryPage as the user scrolls, so a library of any size can be walked to
// its oldest entry. The history panel and the organizer share it.
import { keepPreviousData, useInfiniteQuery, type InfiniteData, type QueryClient } from '@tanstack/react-query';
import { GetHistoryPage, SearchHistoryPage } from '../api/commands.gen';
import { queryKeys } from '../api/queryKeys';
import type { HistoryPage, ImageDetails } from '../api/types';

/** Entries per page; the first page is what GetHistory answers. */
export const HISTORY_PAGE_SIZE = 100;
/** The next page is asked for once the view comes this many rows near the end. */
export const LOAD_AHEAD_ROWS = 20;

export function useHistoryPages(search: string) {
  return useInfiniteQuery({
    queryKey: queryKeys.historyPages(search),
    queryFn: ({ pageParam, signal }) =>
      search ? SearchHistoryPage(search, pageParam, HISTORY_PAGE_SIZE, { signal }) : GetHistoryPage(pageParam, HISTORY_PAGE_SIZE, { signal }),
    initialPageParam: '',
    getNextPageParam: (last: HistoryPage) => last.next_cursor || undefined,
    placeholderData: keepPreviousData,
    // Pages already read keep their objects as they are; comparing every entry of every
    // page with the answer before, as the cache does by default, costs more than a frame
    // once thousands are loaded.
    structuralSharing: false,
  });
}

/** The loaded pages as one list; an entry that moved up between two reads is kept once, where it was first seen. */
export function pagedEntries(data: InfiniteData<HistoryPage> | undefined): ImageDetails[] {
  if (!data) return [];
  const seen = new Set<number>();
  const out: ImageDetails[] = [];
  for (const page of data.pages)
    for (const entry of page.items) {
      if (seen.has(entry.id)) continue;
      seen.add(entry.id);
      out.push(entry);
    }
  return out;
}

/** Whether to ask for the next page: the last drawn row is near the end of what is loaded. */
export function nearEnd(lastDrawnIndex: number | undefined, loaded: number): boolean {
  return loaded === 0 || lastDrawnIndex === undefined || lastDrawnIndex >= loaded - LOAD_AHEAD_ROWS;
}

/** Drops a deleted entry from every loaded page at once, before the reload. */
export function dropEntry(client: QueryClient, id: number): void {
  client.setQueriesData<InfiniteData<HistoryPage>>({ queryKey: queryKeys.historyAllPages }, (old) =>
    old ? { ...old, pages: old.pages.map((p) => ({ ...p, items: p.items.filter((e) => e.id !== id) })) } : old,
  );
}
