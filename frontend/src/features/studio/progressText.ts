// The words under a progress bar: "Step 7 of 20 · about 12 s left", or the
// server's waiting line. Kept apart from the views so that tests can read them.
import type { Translate } from '../../i18n';
import type { ProgressView } from '../../shell/jobProgress';

/** "about 12 s left" under a minute, else whole minutes; empty while no rate is known. */
export function timeLeftText(leftMs: number | null, t: Translate): string {
  if (leftMs === null || !Number.isFinite(leftMs) || leftMs < 0) return '';
  const seconds = Math.max(1, Math.ceil(leftMs / 1000));
  if (seconds < 60) return t('progressSecondsLeft', { seconds });
  return t('progressMinutesLeft', { minutes: Math.round(seconds / 60) });
}

/** The line a job's progress reads as; empty when the server tells nothing. */
export function progressText(view: ProgressView, t: Translate): string {
  if (view.kind === 'waiting') return t('progressWaitingOnServer', { ahead: view.ahead });
  if (view.kind !== 'steps') return '';
  const step = t('progressStep', { step: view.step, total: view.total });
  const left = view.step >= view.total ? t('progressFinishing') : timeLeftText(view.leftMs, t);
  return left ? `${step} · ${left}` : step;
}
