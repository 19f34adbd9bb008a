// One entry of the history list: preview, prompt with its badges, time and
// settings, and a delete button beside the row's own button. Rows are memoised
// and share one stable set of actions, so a scroll step draws only the rows
// that come into view.
import { memo, type MouseEvent } from 'react';
import { Badge, Spinner } from 'react-bootstrap';
import type { ImageDetails } from '../../api/types';
import { LazyThumbnail } from '../../components/LazyThumbnail';
import { TipButton } from '../../components/TipButton';
import { currentLocale, useT } from '../../i18n';
import { batchSize, entryKind, modelBadge, rowTimeText, type HistorySort } from './historyRules';

/** What a row asks of its list; one object for all rows, its identity never changes. */
export interface RowActions {
  choose: (entry: ImageDetails) => void;
  delete: (entry: ImageDetails) => void;
  contextMenu: (event: MouseEvent, entry: ImageDetails) => void;
}

interface HistoryRowProps {
  entry: ImageDetails;
  top: number;
  height: number;
  sort: HistorySort;
  active: boolean;
  unseen: boolean;
  /** Jobs of this entry that are still to finish. */
  pending: number;
  /** The time relative times count from (moves on once a minute). */
  now: number;
  actions: RowActions;
}

export const HistoryRow = memo(function HistoryRow({ entry, top, height, sort, active, unseen, pending, now, actions }: HistoryRowProps) {
  const t = useT();
  const kind = entryKind(entry.entry_type);
  const batch = batchSize(entry.batch_vars);
  const model = modelBadge(entry.model);
  const classes = ['history-row', active && 'is-active', unseen && 'is-unseen', pending > 0 && 'is-pending'].filter(Boolean).join(' ');

  return (
    <div className={classes} style={{ transform: `translateY(${top}px)`, height }} data-entry-id={entry.id} onContextMenu={(e) => actions.contextMenu(e, entry)}>
      <button type="button" className="history-row-main" onClick={() => actions.choose(entry)} aria-current={active || undefined}>
        <span className="history-preview">
          <LazyThumbnail
            file={entry.filename}
            blurhash={entry.blurhash}
            size={128}
            className="history-thumb"
            fallback={
              <span className="history-thumb-empty">
                <i className={`bi ${kind === 'analysis' ? 'bi-search' : 'bi-file-text'}`} aria-hidden="true" />
              </span>
            }
          />
          {entry.image_count > 1 && (
            <Badge bg="dark" className="history-count">
              {entry.image_count}
            </Badge>
          )}
        </span>
        <span className="history-body">
          <span className="history-prompt" title={entry.prompt}>
            {unseen && (
              <Badge bg="primary" className="me-1">
                {t('new')}
              </Badge>
            )}
            {pending > 0 && (
              <Badge bg="warning" text="dark" className="me-1 history-processing">
                <Spinner animation="border" size="sm" className="me-1" aria-hidden="true" />
                {pending > 1 ? `${pending}x ` : ''}
                {t('processing')}
              </Badge>
            )}
            {entry.prompt}
          </span>
          <span className="history-meta">
            <span className="history-time">{rowTimeText(t, entry, sort, now, currentLocale())}</span>
            {model && (
              <Badge bg="secondary" title={entry.model}>
                {model}
              </Badge>
            )}
            {kind === 'upscale' && <Badge bg="info">{t('upscaled')}</Badge>}
            {batch > 0 && (
              <Badge bg="success" title={t('batchRecipeHint')}>
                {t('batchRecipe', { count: batch })}
              </Badge>
            )}
            {kind === 'analysis' && <Badge bg="dark">{t('analysis')}</Badge>}
            {entry.width > 0 && (
              <span className="history-size">
                {entry.width}x{entry.height}
              </span>
            )}
          </span>
        </span>
      </button>
      <TipButton tip={t('delete')} variant="link" size="sm" className="history-delete" onClick={() => actions.delete(entry)}>
        <i className="bi bi-x-lg" aria-hidden="true" />
      </TipButton>
    </div>
  );
});
