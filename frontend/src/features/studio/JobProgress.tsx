// How far a running job is, in the queue card's row and over the preview: a bar
// with "Step 7 of 20" and the time left, the server's waiting line, or a spinner
// when the server tells nothing. Each piece reads only its own job's progress, so
// a step redraws these few elements and nothing else.
import { Spinner } from 'react-bootstrap';
import { useT } from '../../i18n';
import { useProgressView, type ProgressView } from '../../shell/jobProgress';
import { progressText } from './progressText';

/** A determinate bar; its value text carries the words for screen readers. */
function StepBar({ view, label, text, className }: { view: Extract<ProgressView, { kind: 'steps' }>; label: string; text: string; className: string }) {
  return (
    <div
      className={`progress job-progress-bar ${className}`}
      role="progressbar"
      aria-label={label}
      aria-valuemin={0}
      aria-valuemax={view.total}
      aria-valuenow={view.step}
      aria-valuetext={text}
    >
      <div className="progress-bar" style={{ width: `${view.percent}%` }} />
    </div>
  );
}

/** The row's icon while its job runs: the spinner only when nothing is known. */
export function RunningIcon({ jobId }: { jobId: string }) {
  const view = useProgressView(jobId);
  if (view.kind === 'unknown') return <Spinner animation="border" size="sm" aria-hidden="true" />;
  return <i className={`bi ${view.kind === 'waiting' ? 'bi-hourglass-split' : 'bi-brush'}`} aria-hidden="true" />;
}

/** Under a queue row: the bar and its line, or the waiting line; nothing while unknown. */
export function RowProgress({ jobId, label }: { jobId: string; label: string }) {
  const t = useT();
  const view = useProgressView(jobId);
  const text = progressText(view, t);
  if (view.kind === 'unknown') return null;
  return (
    <div className="mt-1" data-testid="job-progress">
      {view.kind === 'steps' && <StepBar view={view} label={label} text={text} className="studio-queue-progress" />}
      <div className="job-progress-text">{text}</div>
    </div>
  );
}

/** Over the preview while a job runs and nothing is selected. */
export function PreviewProgress({ jobId }: { jobId: string | null }) {
  const t = useT();
  const view = useProgressView(jobId);
  const text = progressText(view, t);
  return (
    <div className="studio-loading" data-testid="preview-progress">
      {view.kind === 'unknown' && <Spinner animation="border" />}
      {view.kind === 'waiting' && <i className="bi bi-hourglass-split studio-loading-icon" aria-hidden="true" />}
      {/* Only the stable heading is announced; the steps change too often to be read out. */}
      <span role="status">{t('generatingImage')}</span>
      {view.kind === 'steps' && <StepBar view={view} label={t('generatingImage')} text={text} className="studio-loading-bar" />}
      {text && <span className="job-progress-text">{text}</span>}
    </div>
  );
}
