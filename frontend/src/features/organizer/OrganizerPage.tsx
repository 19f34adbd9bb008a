// Route "/organizer": every entry by folder, with multi-selection, dragging to
// folders, and tags and a move for the selection. The entries are read a page at
// a time while the grid draws places not read yet; the folder counts come from the
// backend, so they count the whole library and give each group its size at once.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useMemo } from 'react';
import { Badge, Button, Spinner } from 'react-bootstrap';
import { useNavigate } from 'react-router';
import { CountHistoryByFolder, ListFolders } from '../../api/commands.gen';
import { queryKeys } from '../../api/queryKeys';
import type { Folder } from '../../api/types';
import { LoadMoreFailed } from '../../components/LoadMoreFailed';
import { TipButton } from '../../components/TipButton';
import { useT } from '../../i18n';
import { notify } from '../../shell/notices';
import { typing } from '../../lib/typing';
import { useHistoryPages, usePagedEntries } from '../../shell/historyPages';
import { compareEntries } from '../../shell/comparePick';
import { FolderSidebar } from './FolderSidebar';
import { OrganizerGrid } from './OrganizerGrid';
import { allTags, countsByFolder, sharedTags, viewGroups, viewOrder } from './organizerRules';
import { clearSelection, keepSelected, selectOnly, setOrganizerRefresher, useOrganizer } from './organizerStore';
import { TagPanel } from './TagPanel';
import './organizer.css';

const NO_FOLDERS: Folder[] = [];

export function OrganizerPage() {
  const t = useT();
  const navigate = useNavigate();
  const queryClient = useQueryClient();
  const open = useOrganizer((s) => s.openFolder);
  const selected = useOrganizer((s) => s.selected);

  const list = useHistoryPages('');
  const folderList = useQuery({ queryKey: queryKeys.folders, queryFn: ({ signal }) => ListFolders({ signal }) });
  const folderCounts = useQuery({ queryKey: queryKeys.folderCounts, queryFn: ({ signal }) => CountHistoryByFolder({ signal }) });
  const entries = usePagedEntries(list.data);
  const folders = folderList.data ?? NO_FOLDERS;
  const loading = list.isFetching || folderList.isFetching;

  useEffect(() => {
    setOrganizerRefresher(() =>
      Promise.all([queryClient.invalidateQueries({ queryKey: queryKeys.history }), queryClient.invalidateQueries({ queryKey: queryKeys.folders })]),
    );
  }, [queryClient]);
  // Once a read has settled, entries that are gone leave the selection.
  const settled = list.isSuccess && !list.isFetching;
  useEffect(() => {
    if (settled) keepSelected(new Set(entries.map((e) => e.id)));
  }, [settled, entries]);

  // A failed first read or reload says so and keeps what was shown; a failed later
  // page is told under the grid, with its retry.
  const failed = (list.isError && !list.isFetchNextPageError) || folderList.isError || folderCounts.isError;
  useEffect(() => {
    if (failed) notify(t('failedToLoadData'), 'error');
  }, [failed, t]);

  const { hasNextPage, isFetching, isFetchNextPageError, fetchNextPage } = list;
  const loadMore = useCallback(() => {
    if (hasNextPage && !isFetching && !isFetchNextPageError) void fetchNextPage();
  }, [hasNextPage, isFetching, isFetchNextPageError, fetchNextPage]);

  const counts = useMemo(() => countsByFolder(folderCounts.data ?? []), [folderCounts.data]);
  const groups = useMemo(() => viewGroups(entries, folders, open, counts), [entries, folders, open, counts]);
  const order = useMemo(() => viewOrder(groups), [groups]);
  const shownCount = groups.reduce((sum, g) => sum + g.size, 0);
  const total = useMemo(() => [...counts.values()].reduce((a, b) => a + b, 0), [counts]);
  const known = useMemo(() => allTags(entries), [entries]);
  const shared = useMemo(() => sharedTags(entries, selected), [entries, selected]);
  const allSelected = order.length > 0 && order.every((e) => selected.has(e.id));
  const title = open === null ? t('allImages') : (folders.find((f) => f.id === open)?.name ?? `${t('folder')} ${open}`);

  // The two selected entries in the order of the view, each by the image its tile shows.
  const compareSelected = async () => {
    const [a, b] = order.filter((e) => selected.has(e.id));
    const route = a && b ? await compareEntries(a, b) : null;
    if (route) navigate(route);
  };

  // Ctrl/Cmd+A selects the whole view, except while typing in a field.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'a' && !typing(e.target)) {
        e.preventDefault();
        selectOnly(order.map((entry) => entry.id));
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [order]);

  return (
    <div className="organizer-page">
      <header className="organizer-header">
        <h1 className="h5 mb-0">
          <i className="bi bi-grid-3x3-gap me-2 text-primary" aria-hidden="true" />
          {t('organizer')}
        </h1>
        <div className="organizer-header-tools">
          {selected.size > 0 && (
            <>
              <Badge bg="primary" className="organizer-selected-count">
                {selected.size} {t('selected')}
              </Badge>
              <Button size="sm" variant="outline-secondary" onClick={clearSelection}>
                {t('clearSelection')}
              </Button>
              {selected.size === 2 && (
                <Button size="sm" variant="primary" onClick={() => void compareSelected()}>
                  <i className="bi bi-layout-split me-1" aria-hidden="true" />
                  {t('compare')}
                </Button>
              )}
            </>
          )}
          {order.length > 0 && !allSelected && (
            <TipButton tip={t('selectAllTooltip')} size="sm" variant="outline-primary" onClick={() => selectOnly(order.map((e) => e.id))}>
              {t('selectAll')}
            </TipButton>
          )}
          <Button size="sm" variant="outline-secondary" onClick={() => navigate('/')}>
            <i className="bi bi-arrow-left me-1" aria-hidden="true" />
            {t('back')}
          </Button>
        </div>
      </header>
      <div className="organizer-body">
        <FolderSidebar folders={folders} counts={counts} total={total} tags={known} />
        <main className="organizer-main">
          <div className="organizer-main-head">
            <h2 className="h6 mb-0">
              {title} <span className="text-body-secondary fw-normal">({shownCount} {t('items')})</span>
            </h2>
            {loading && <Spinner animation="border" size="sm" role="status" aria-label={t('loading')} />}
          </div>
          <p className="organizer-hint small text-body-secondary">{t('organizerHint')}</p>
          {list.isPending ? (
            <div className="organizer-loading">
              <Spinner animation="border" role="status" aria-label={t('loading')} />
            </div>
          ) : (
            <OrganizerGrid groups={groups} headings={open === null} onNeedMore={loadMore} />
          )}
          {isFetchNextPageError && <LoadMoreFailed className="organizer-more" onRetry={() => void fetchNextPage()} />}
        </main>
        {selected.size > 0 && <TagPanel shared={shared} known={known} folders={folders} />}
      </div>
    </div>
  );
}
