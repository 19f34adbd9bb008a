// Route "/organizer": every entry by folder, with multi-selection, dragging to
// folders and tags for the selection.
import { useEffect, useMemo } from 'react';
import { Badge, Button, Spinner } from 'react-bootstrap';
import { useNavigate } from 'react-router';
import { TipButton } from '../../components/TipButton';
import { useT } from '../../i18n';
import { FolderSidebar } from './FolderSidebar';
import { OrganizerGrid } from './OrganizerGrid';
import { allTags, folderCounts, sharedTags, viewOrder } from './organizerRules';
import { clearSelection, loadOrganizer, selectOnly, useOrganizer } from './organizerStore';
import { TagPanel } from './TagPanel';
import './organizer.css';

function typing(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  return !!el && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName));
}

export function OrganizerPage() {
  const t = useT();
  const navigate = useNavigate();
  const entries = useOrganizer((s) => s.entries);
  const folders = useOrganizer((s) => s.folders);
  const open = useOrganizer((s) => s.openFolder);
  const selected = useOrganizer((s) => s.selected);
  const loading = useOrganizer((s) => s.loading);

  useEffect(() => void loadOrganizer(), []);

  const order = useMemo(() => viewOrder(entries, folders, open), [entries, folders, open]);
  const counts = useMemo(() => folderCounts(entries), [entries]);
  const known = useMemo(() => allTags(entries), [entries]);
  const shared = useMemo(() => sharedTags(entries, selected), [entries, selected]);
  const allSelected = order.length > 0 && order.every((e) => selected.has(e.id));
  const title = open === null ? t('allImages') : (folders.find((f) => f.id === open)?.name ?? `${t('folder')} ${open}`);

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
        <FolderSidebar folders={folders} counts={counts} total={entries.length} tags={known} />
        <main className="organizer-main">
          <div className="organizer-main-head">
            <h2 className="h6 mb-0">
              {title} <span className="text-body-secondary fw-normal">({order.length} {t('items')})</span>
            </h2>
            {loading && <Spinner animation="border" size="sm" role="status" aria-label={t('loading')} />}
          </div>
          <p className="organizer-hint small text-body-secondary">{t('organizerHint')}</p>
          {loading && entries.length === 0 ? (
            <div className="organizer-loading">
              <Spinner animation="border" role="status" aria-label={t('loading')} />
            </div>
          ) : (
            <OrganizerGrid order={order} folders={folders} grouped={open === null} />
          )}
        </main>
        {selected.size > 0 && <TagPanel shared={shared} known={known} />}
      </div>
    </div>
  );
}
