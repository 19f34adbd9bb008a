// The history a page at a time: the list or a search, read with GetHistoryPage /
// SearchHistoryPage as the user scrolls, so a library of any size can be walked to
// its oldest entry. The history panel and the organizer share it.
import { keepPreviousData, useInfiniteQuery, type InfiniteData, type QueryClient } from '@tanstack/react-query';
import { useMemo, useRef } from 'react';
import { GetHistoryPage, SearchHistoryPage } from '../api/commands.gen';
import { queryKeys } from '../api/queryKeys';
import type { HistoryPage, ImageDetails } from '../api/types';
import { startsWith } from '../lib/arrays';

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

/** What extendPaged answered for a set of pages, kept so that the next, longer set can extend it. */
export interface PagedList {
  pages: readonly HistoryPage[];
  entries: ImageDetails[];
  /** The ids of `entries`; the next extendPaged may add to it, after which only its answer is used. */
  seen: Set<number>;
}

/**
 * The loaded pages as one list; an entry that moved up between two reads is kept
 * once, where it was first seen. What `before` answered is reused when `data` holds
 * its pages and more behind (a page arrived): only the new pages are gone through.
 */
export function extendPaged(before: PagedList | null, data: InfiniteData<HistoryPage> | undefined): PagedList {
  const pages = data?.pages ?? [];
  const reuse = before !== null && startsWith(pages, before.pages);
  const seen = reuse ? before.seen : new Set<number>();
  const entries = reuse ? [...before.entries] : [];
  for (const page of reuse ? pages.slice(before.pages.length) : pages)
    for (const entry of page.items) {
      if (seen.has(entry.id)) continue;
      seen.add(entry.id);
      entries.push(entry);
    }
  return { pages, entries, seen };
}

/** The loaded pages as one list (extendPaged), worked out anew only for the pages that arrived. */
export function usePagedEntries(data: InfiniteData<HistoryPage> | undefined): ImageDetails[] {
  const before = useRef<PagedList | null>(null);
  return useMemo(() => {
    before.current = extendPaged(before.current, data);
    return before.current.entries;
  }, [data]);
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
