// The Studio's right column: the history list with search, folder filter and
// sort, and the actions on one entry (show, delete, download, move). Only the
// rows near the visible part of the list are in the document (those that scrolled
// out leave in batches, see lingeringRange), and the list is read a page at a time
// as the view nears its end.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useVirtualizer } from '@tanstack/react-virtual';
import { useCallback, useEffect, useMemo, useRef, useState, type MouseEvent } from 'react';
import { CloseButton, Dropdown, Form } from 'react-bootstrap';
import { useNavigate } from 'react-router';
import { DeletePromptHistory, GenerateHistoryItemZip, GetTotalImageStats, ListFolders } from '../../api/commands.gen';
import { queryKeys } from '../../api/queryKeys';
import type { ImageDetails, ImageSize, Job } from '../../api/types';
import { LoadMoreFailed } from '../../components/LoadMoreFailed';
import { useT } from '../../i18n';
import { prefersReducedMotion } from '../../lib/motion';
import { confirmDialog } from '../../shell/dialogs';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';
import { compareEntries, useComparePick } from '../../shell/comparePick';
import { EntryMenu } from './EntryMenu';
import { HistoryRow, type RowActions } from './HistoryRow';
import { dropEntry, nearEnd, useHistoryPages, usePagedEntries } from '../../shell/historyPages';
import { ALL_FOLDERS, extendShown, lingeringRange, pendingJobs, totalsText, type HistorySort, type ShownList } from './historyRules';
import { MoveDialog } from './MoveDialog';
import './history.css';

/** Every row has this height, so the list can jump to any row at once. */
export const ROW_HEIGHT = 96;

/** What the Studio hands to its history column (the app layer checks it against the Studio's slot). */
export interface HistoryPanelProps {
  /** The Studio's folder; the folder filter follows it. */
  folderId: number;
  /** The entry the Studio has restored: marked and scrolled into view. */
  selectedEntryId: number | null;
  /** Chosen once, the first time the list holds it. */
  initialEntryId: number | null;
  unseen: ReadonlySet<number>;
  sizes: readonly ImageSize[];
  jobs: readonly Job[];
  onChoose: (entry: ImageDetails) => void;
  onDeleted: (entryId: number) => void;
  onMoved: (entryId: number, folderId: number) => void;
}

/** The current time, moved on once a minute: the rows' relative times follow it. */
function useMinuteClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 60_000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

export function HistoryPanel({ folderId, selectedEntryId, initialEntryId, unseen, jobs, onChoose, onDeleted, onMoved }: HistoryPanelProps) {
  const t = useT();
  const queryClient = useQueryClient();
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<HistorySort>('last_generated');
  const [folder, setFolder] = useState(folderId);
  const [menu, setMenu] = useState<{ x: number; y: number; entry: ImageDetails } | null>(null);
  const [moving, setMoving] = useState<ImageDetails | null>(null);
  const navigate = useNavigate();
  const picked = useComparePick((s) => s.first);
  const initialOpened = useRef(false);
  const scroller = useRef<HTMLDivElement>(null);

  // The filter follows the Studio's folder whenever that changes.
  useEffect(() => setFolder(folderId), [folderId]);

  const query = search.trim();
  const list = useHistoryPages(query);
  const totals = useQuery({ queryKey: queryKeys.historyTotals, queryFn: ({ signal }) => GetTotalImageStats({ signal }) });
  const folders = useQuery({ queryKey: queryKeys.folders, queryFn: ({ signal }) => ListFolders({ signal }) });

  useEffect(() => {
    // A failed next page is told at the end of the list, where its retry is.
    if (list.isError && !list.isFetchNextPageError) notify(`${t('errorLoadingHistory')}: ${errorMessage(list.error)}`, 'error');
  }, [list.isError, list.isFetchNextPageError, list.error, list.errorUpdatedAt, t]);
  useEffect(() => {
    if (totals.isError) console.error('could not load the image totals:', totals.error);
  }, [totals.isError, totals.error]);
  useEffect(() => {
    if (folders.isError) console.error('could not load the folders:', folders.error);
  }, [folders.isError, folders.error]);

  const loaded = usePagedEntries(list.data);
  // Filter and sort apply to the pages read so far; more are read as the view nears the end.
  // A page that arrives is merged into what was shown, not sorted in with all again.
  const shownBefore = useRef<ShownList | null>(null);
  const entries = useMemo(() => {
    shownBefore.current = extendShown(shownBefore.current, loaded, folder, sort);
    return shownBefore.current.shown;
  }, [loaded, folder, sort]);

  // The entry the Studio had open last time is chosen once, when the list first holds it.
  useEffect(() => {
    if (initialOpened.current || initialEntryId === null) return;
    const entry = loaded.find((e) => e.id === initialEntryId);
    if (!entry) return;
    initialOpened.current = true;
    onChoose(entry);
  }, [loaded, initialEntryId, onChoose]);

  // A new key function would make the list lay out all its rows again on every render.
  const itemKey = useCallback((index: number) => entries[index]?.id ?? index, [entries]);
  const [rangeExtractor] = useState(() => lingeringRange());
  const virtualizer = useVirtualizer({
    count: entries.length,
    getScrollElement: () => scroller.current,
    estimateSize: () => ROW_HEIGHT,
    overscan: 6,
    getItemKey: itemKey,
    rangeExtractor,
  });

  const lastDrawn = virtualizer.getVirtualItems().at(-1)?.index;
  const { hasNextPage, isFetching, isFetchNextPageError, fetchNextPage } = list;
  useEffect(() => {
    // A failed page waits for the retry button rather than being asked for again and again.
    if (hasNextPage && !isFetching && !isFetchNextPageError && nearEnd(lastDrawn, entries.length)) void fetchNextPage();
  }, [hasNextPage, isFetching, isFetchNextPageError, fetchNextPage, lastDrawn, entries.length]);

  const selectedIndex = selectedEntryId === null ? -1 : entries.findIndex((e) => e.id === selectedEntryId);
  useEffect(() => {
    if (selectedIndex >= 0) virtualizer.scrollToIndex(selectedIndex, { align: 'auto', behavior: prefersReducedMotion() ? 'auto' : 'smooth' });
    // Only a new selection scrolls, not every change of the list.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedEntryId, selectedIndex >= 0]);

  const askDelete = async (entry: ImageDetails) => {
    const ok = await confirmDialog(t('deleteHistoryTitle'), t('deleteHistoryMessage'), t('cancel'), t('delete'), true);
    if (!ok) return;
    try {
      await DeletePromptHistory(entry.id);
    } catch (e) {
      console.error('could not delete the history entry:', e);
      notify(errorMessage(e), 'error');
      return;
    }
    dropEntry(queryClient, entry.id);
    onDeleted(entry.id);
    void queryClient.invalidateQueries({ queryKey: queryKeys.history });
  };

  const downloadZip = async (entry: ImageDetails) => {
    try {
      const path = await GenerateHistoryItemZip(entry.id);
      notify(`${t('imageSaveSuccess')} ${path}`, 'success');
    } catch (e) {
      console.error('could not write the entry archive:', e);
      notify(t('error'), 'error');
    }
  };

  // The first pick waits; a second, other entry opens the comparison of the two.
  const compare = async (entry: ImageDetails) => {
    if (!picked || picked.id === entry.id) {
      useComparePick.setState({ first: entry });
      return;
    }
    const route = await compareEntries(picked, entry);
    if (!route) return;
    useComparePick.setState({ first: null });
    navigate(route);
  };

  const openMenu = (event: MouseEvent, entry: ImageDetails) => {
    event.preventDefault();
    setMenu({ x: event.clientX, y: event.clientY, entry });
  };

  // The rows reach the newest handlers through this ref, so the actions keep their
  // identity and a memoised row that did not change is not drawn again.
  const latest = useRef({ onChoose, askDelete, openMenu });
  latest.current = { onChoose, askDelete, openMenu };
  const actions = useMemo<RowActions>(
    () => ({
      choose: (entry) => latest.current.onChoose(entry),
      delete: (entry) => void latest.current.askDelete(entry),
      contextMenu: (event, entry) => latest.current.openMenu(event, entry),
    }),
    [],
  );
  const now = useMinuteClock();

  const folderList = folders.data ?? [];
  const empty = entries.length === 0 && !list.isPending && !hasNextPage;

  return (
    <section className="history-panel" aria-label={t('historyLabel')}>
      <header className="history-header">
        <div className="history-title">
          <h2 className="h6 mb-0">{t('historyLabel')}</h2>
          {totals.data && <span className="history-totals text-body-secondary small">{totalsText(t, totals.data)}</span>}
        </div>
        <div className="history-tools">
          <Dropdown onSelect={(key) => key !== null && setFolder(Number(key))}>
            <Dropdown.Toggle
              variant={folder === ALL_FOLDERS ? 'outline-secondary' : 'outline-primary'}
              size="sm"
              className="history-tool no-caret"
              title={t('filterByFolder')}
              aria-label={t('filterByFolder')}
            >
              <i className={`bi ${folder === ALL_FOLDERS ? 'bi-folder' : 'bi-folder-fill'}`} aria-hidden="true" />
            </Dropdown.Toggle>
            <Dropdown.Menu className="history-menu-list">
              <Dropdown.Item eventKey={String(ALL_FOLDERS)} active={folder === ALL_FOLDERS}>
                {t('allFolders')}
              </Dropdown.Item>
              {folderList.map((f) => (
                <Dropdown.Item key={f.id} eventKey={String(f.id)} active={folder === f.id}>
                  {f.name}
                </Dropdown.Item>
              ))}
            </Dropdown.Menu>
          </Dropdown>
          <Dropdown onSelect={(key) => (key === 'created' || key === 'last_generated') && setSort(key)}>
            <Dropdown.Toggle variant="outline-secondary" size="sm" className="history-tool no-caret" title={t('sortBy')} aria-label={t('sortBy')}>
              <i className="bi bi-sort-down" aria-hidden="true" />
            </Dropdown.Toggle>
            <Dropdown.Menu>
              <Dropdown.Item eventKey="last_generated" active={sort === 'last_generated'}>
                {t('sortLastGenerated')}
              </Dropdown.Item>
              <Dropdown.Item eventKey="created" active={sort === 'created'}>
                {t('sortCreated')}
              </Dropdown.Item>
            </Dropdown.Menu>
          </Dropdown>
        </div>
        <Form.Control
          type="search"
          size="sm"
          className="history-search"
          placeholder={t('searchTagsPlaceholder')}
          aria-label={t('searchTagsPlaceholder')}
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      </header>
      {picked && (
        <div className="history-compare-pick small" role="status">
          <i className="bi bi-layout-split" aria-hidden="true" />
          <span className="text-truncate" title={picked.prompt}>
            {t('comparePicked', { prompt: picked.prompt })}
          </span>
          <CloseButton aria-label={t('compareCancel')} onClick={() => useComparePick.setState({ first: null })} />
        </div>
      )}

      <div ref={scroller} className="history-list" data-testid="history-list">
        {empty ? (
          <p className="history-empty text-body-secondary">{query ? t('noSearchResults') : t('noHistory')}</p>
        ) : (
          <div className="history-rows" style={{ height: virtualizer.getTotalSize() }}>
            {virtualizer.getVirtualItems().map((item) => {
              const entry = entries[item.index];
              if (!entry) return null;
              return (
                <HistoryRow
                  key={item.key}
                  entry={entry}
                  top={item.start}
                  height={ROW_HEIGHT}
                  sort={sort}
                  active={entry.id === selectedEntryId}
                  unseen={unseen.has(entry.id)}
                  pending={pendingJobs(jobs, entry.id)}
                  now={now}
                  actions={actions}
                />
              );
            })}
          </div>
        )}
        {isFetchNextPageError && <LoadMoreFailed className="history-more" onRetry={() => void fetchNextPage()} />}
        {list.isFetchingNextPage && <p className="history-more small text-body-secondary">{t('loadingMore')}</p>}
      </div>

      {menu && (
        <EntryMenu
          x={menu.x}
          y={menu.y}
          onClose={() => setMenu(null)}
          onShow={() => onChoose(menu.entry)}
          onDownload={() => void downloadZip(menu.entry)}
          onMove={() => setMoving(menu.entry)}
          onCompare={() => void compare(menu.entry)}
          comparePicked={picked !== null && picked.id !== menu.entry.id}
        />
      )}
      <MoveDialog
        entry={moving}
        folders={folderList}
        onClose={() => setMoving(null)}
        onMoved={(entryId, target) => {
          onMoved(entryId, target);
          void queryClient.invalidateQueries({ queryKey: queryKeys.history });
        }}
      />
    </section>
  );
}
