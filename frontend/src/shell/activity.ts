// The page-wide copy of the queue and of the running upscale, and whether the
// queue and history panels are shown. The header draws its queue button from it.
import { create } from 'zustand';
import { subscribe } from '../api/bridge';
import { RECONNECTED } from '../api/events';
import { GetActiveUpscaleJob, GetQueueState } from '../api/commands.gen';
import type { ActiveUpscaleJob, Job } from '../api/types';
import { followQueue, reportProgress } from './jobProgress';

interface ActivityState {
  jobs: Job[];
  activeUpscale: ActiveUpscaleJob | null;
  /** Set by the Studio while it waits for a generation it started. */
  generating: boolean;
  queueShown: boolean;
  historyShown: boolean;
}

export const useActivity = create<ActivityState>(() => ({
  jobs: [],
  activeUpscale: null,
  generating: false,
  queueShown: false,
  historyShown: true,
}));

/** Statuses of jobs that still have work ahead, as the backend counts outstanding jobs. */
export const OUTSTANDING = new Set(['pending', 'running', 'translating']);

/** Outstanding jobs, plus one for a running upscale. */
export function busyCount(s: Pick<ActivityState, 'jobs' | 'activeUpscale'>): number {
  const jobs = s.jobs.filter((j) => OUTSTANDING.has(j.status)).length;
  return jobs + (s.activeUpscale ? 1 : 0);
}

export function toggleQueue(): void {
  useActivity.setState((s) => ({ queueShown: !s.queueShown }));
}

export function toggleHistory(): void {
  useActivity.setState((s) => ({ historyShown: !s.historyShown }));
}

/** An object with a text status: the least a job or an upscale must have to be counted. */
function hasStatus(v: unknown): v is { status: string } {
  return typeof v === 'object' && v !== null && !Array.isArray(v) && typeof (v as { status?: unknown }).status === 'string';
}

// A queue or upscale of the wrong shape counts as empty: the header must neither
// break on it nor show work that is not there.
function jobList(value: unknown): Job[] {
  return Array.isArray(value) ? (value.filter(hasStatus) as Job[]) : [];
}

function upscaleJob(value: unknown): ActiveUpscaleJob | null {
  return hasStatus(value) ? (value as ActiveUpscaleJob) : null;
}

/** A new copy of the queue; the progress store follows which jobs run. */
function takeJobs(value: unknown): void {
  const jobs = jobList(value);
  useActivity.setState({ jobs });
  followQueue(jobs);
}

export async function reloadActivity(): Promise<void> {
  const [jobs, upscale] = await Promise.allSettled([GetQueueState(), GetActiveUpscaleJob()]);
  if (jobs.status === 'fulfilled') takeJobs(jobs.value);
  else console.error('could not load the queue:', jobs.reason);
  if (upscale.status === 'fulfilled') useActivity.setState({ activeUpscale: upscaleJob(upscale.value) });
  else console.error('could not load the running upscale:', upscale.reason);
}

/** Follows the queue, progress and upscale events (after a broken stream, reloads both); returns the stop function. */
export function startActivityTracker(): () => void {
  const stops = [
    subscribe('queue_update', takeJobs),
    subscribe('queue:progress', (payload) => reportProgress(payload?.job_id, payload?.progress)),
    subscribe('upscale:update', (job) => useActivity.setState({ activeUpscale: upscaleJob(job) })),
    subscribe(RECONNECTED, () => void reloadActivity()),
  ];
  void reloadActivity();
  return () => stops.forEach((stop) => stop());
}
