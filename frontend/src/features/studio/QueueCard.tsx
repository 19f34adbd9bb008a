// The floating queue card: the running upscale and the jobs still waiting,
// running or failed, each removable. It draws the page-wide queue copy, and
// keeps the notices above its top edge while it is shown. A running job's row
// shows how far its server is (JobProgress).
import { useLayoutEffect, useRef } from 'react';
import { Badge, Card, CloseButton, ProgressBar, Spinner } from 'react-bootstrap';
import { RemoveQueueJob } from '../../api/commands.gen';
import { textOr, useT } from '../../i18n';
import { useActivity } from '../../shell/activity';
import { keepNoticesAbove } from '../../shell/notices';
import { RowProgress, RunningIcon } from './JobProgress';
import { badgeColour, badgeText, queueRows, type QueueRow, type RowIcon } from './queueRows';

const ICONS: Record<Exclude<RowIcon, 'spinner'>, string> = {
  wand: 'bi-magic',
  expand: 'bi-arrows-angle-expand',
  clock: 'bi-clock',
  warning: 'bi-exclamation-triangle-fill text-danger',
};

function RowIconView({ icon, runningJob }: { icon: RowIcon; runningJob: string | null }) {
  if (icon === 'spinner' && runningJob !== null) return <RunningIcon jobId={runningJob} />;
  if (icon === 'spinner') return <Spinner animation="border" size="sm" aria-hidden="true" />;
  return <i className={`bi ${ICONS[icon]}`} aria-hidden="true" />;
}

function Row({ row }: { row: QueueRow }) {
  const t = useT();
  const remove = (id: string) => RemoveQueueJob(id).catch((reason: unknown) => console.error(`could not remove job ${id}:`, reason));
  return (
    <li className={`studio-queue-row${row.active ? ' is-active' : ''}${row.failed ? ' is-failed' : ''}`}>
      <div className="d-flex align-items-center gap-2">
        <span className="studio-queue-icon">
          <RowIconView icon={row.icon} runningJob={row.status === 'running' ? row.jobId : null} />
        </span>
        <span className="studio-queue-label text-truncate" title={row.label}>
          {row.label}
        </span>
        <Badge bg={badgeColour(row)} className="studio-queue-badge text-truncate" title={badgeText(row, t('error'))}>
          {badgeText(row, t('error'))}
        </Badge>
        {row.jobId !== null && <CloseButton className="studio-queue-remove" aria-label={`${t('remove')}: ${row.label}`} onClick={() => void remove(row.jobId!)} />}
      </div>
      {row.failed && row.error && <div className="small text-danger mt-1 text-break">{row.error}</div>}
      {row.status === 'running' && row.jobId !== null && <RowProgress jobId={row.jobId} label={row.label} />}
      {row.progress !== null && <ProgressBar striped animated now={row.progress} className="mt-2 studio-queue-progress" aria-label={row.subLabel} />}
    </li>
  );
}

/** Tells the notices where the card's top edge is, for as long as it is drawn. */
function useNoticeFloor() {
  const card = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    const element = card.current;
    if (!element) return;
    const place = () => keepNoticesAbove(element.getBoundingClientRect().top);
    place();
    window.addEventListener('resize', place);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(place);
    observer?.observe(element);
    return () => {
      window.removeEventListener('resize', place);
      observer?.disconnect();
      keepNoticesAbove(null);
    };
  }, []);
  return card;
}

export function QueueCard() {
  const t = useT();
  const shown = useActivity((s) => s.queueShown);
  const jobs = useActivity((s) => s.jobs);
  const upscale = useActivity((s) => s.activeUpscale);
  if (!shown) return null;
  const rows = queueRows(jobs, upscale, {
    analyzing: t('analyzingImage'),
    upscaleJob: t('upscaleJob'),
    upscaleStatus: (status) => textOr(`upscaleStatus_${status}`, status),
  });
  if (rows.length === 0) return null;
  return <QueueList rows={rows} />;
}

function QueueList({ rows }: { rows: QueueRow[] }) {
  const t = useT();
  const card = useNoticeFloor();
  return (
    <Card ref={card} className="studio-queue shadow" as="aside" aria-label={t('queueTitle')}>
      <Card.Header className="d-flex align-items-center gap-2 py-2">
        <i className="bi bi-list-task" aria-hidden="true" />
        <span className="fw-semibold">{t('queueTitle')}</span>
        <Badge bg="primary" pill>
          {rows.length}
        </Badge>
      </Card.Header>
      <ul className="studio-queue-list">
        {rows.map((row) => (
          <Row key={row.key} row={row} />
        ))}
      </ul>
    </Card>
  );
}
