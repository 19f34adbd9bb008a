// The queue card's rows: the running upscale first, then every job still waiting,
// running or failed. Finished and cancelled jobs are not shown.
import type { ActiveUpscaleJob, Job } from '../../api/types';

export type RowKind = 'generation' | 'analyze' | 'upscale';
export type RowIcon = 'spinner' | 'wand' | 'expand' | 'clock' | 'warning';
export type BadgeColour = 'danger' | 'primary' | 'info' | 'secondary';

export interface QueueRow {
  key: string;
  kind: RowKind;
  status: string;
  label: string;
  subLabel: string;
  /** The failed job's error text, when it has one. */
  error: string;
  active: boolean;
  failed: boolean;
  icon: RowIcon;
  /** The upscale's progress in percent; null for jobs and for an inactive upscale. */
  progress: number | null;
  /** The id to remove; null for the upscale, which cannot be removed here. */
  jobId: string | null;
}

const VISIBLE = new Set(['pending', 'running', 'failed', 'translating']);
const WORKING = new Set(['running', 'processing', 'submitting', 'downloading', 'saving', 'translating']);

export const isVisibleJob = (job: Job) => VISIBLE.has(job.status);

function icon(kind: RowKind, status: string, active: boolean): RowIcon {
  if (WORKING.has(status)) return 'spinner';
  if (kind === 'analyze' && !active) return 'wand';
  if (kind === 'upscale' && !active) return 'expand';
  if (status === 'failed') return 'warning';
  return 'clock';
}

function row(kind: RowKind, key: string, status: string, label: string, subLabel: string, rest: Partial<QueueRow>): QueueRow {
  const active = status !== 'pending' && status !== 'failed';
  return {
    key,
    kind,
    status,
    label,
    subLabel,
    error: '',
    active,
    failed: status === 'failed',
    icon: icon(kind, status, active),
    progress: null,
    jobId: null,
    ...rest,
  };
}

/** Labels come from the page's texts: the analyze row's label and the upscale row's. */
export function queueRows(
  jobs: readonly Job[],
  upscale: ActiveUpscaleJob | null,
  texts: { analyzing: string; upscaleJob: string; upscaleStatus: (status: string) => string },
): QueueRow[] {
  const rows: QueueRow[] = [];
  if (upscale) {
    const statusText = texts.upscaleStatus(upscale.status);
    const active = upscale.status !== 'pending' && upscale.status !== 'failed';
    rows.push(
      row('upscale', 'upscale', upscale.status, texts.upscaleJob, statusText, {
        progress: active && upscale.progress >= 0 ? upscale.progress : null,
      }),
    );
  }
  for (const job of jobs) {
    if (!isVisibleJob(job)) continue;
    const params = job.params ?? ({} as Job['params']);
    const analyze = job.type === 'analyze';
    const label = analyze ? texts.analyzing : (params.user_prompt ?? '');
    const subLabel = analyze ? (params.model ?? '') : `${params.model ?? ''} | ${params.width ?? 0}x${params.height ?? 0}`;
    rows.push(row(analyze ? 'analyze' : 'generation', job.id, job.status, label, subLabel, { error: job.error ?? '', jobId: job.id }));
  }
  return rows;
}

/** Badge text: the upscale's status text, "Error" for a failed job, else the sub-label. */
export function badgeText(r: QueueRow, errorLabel: string): string {
  if (r.kind === 'upscale') return r.subLabel;
  return r.failed ? errorLabel : r.subLabel;
}

export function badgeColour(r: QueueRow): BadgeColour {
  if (r.failed) return 'danger';
  if (r.kind === 'upscale') return 'primary';
  return r.kind === 'analyze' ? 'info' : 'secondary';
}
