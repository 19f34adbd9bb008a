// How far each running job is, as its server reports it, with what the page needs
// to guess the time left: when the first step was seen. Fed by the "queue:progress"
// event and by the progress the queue's job records carry (after a reload or a
// missed event). A store of its own, apart from the queue copy, so that a step
// redraws the one row and the preview that show that job, never the whole queue.
import { create } from 'zustand';
import type { Job, JobProgress } from '../api/types';

/** The progress of one job and the step the rate is measured from. */
export interface TrackedProgress {
  progress: JobProgress;
  /** The first step of the current run of steps and when it was seen (ms, Date.now). */
  base: { step: number; at: number } | null;
  /** The newest step and when it was seen. */
  latest: { step: number; at: number } | null;
}

interface JobProgressState {
  jobs: Readonly<Record<string, TrackedProgress>>;
}

export const useJobProgress = create<JobProgressState>(() => ({ jobs: {} }));

function isCount(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v) && v >= 0;
}

/** The progress as the page trusts it: steps only with a total above 0, positions only above 0. */
export function cleanProgress(value: unknown): JobProgress {
  if (typeof value !== 'object' || value === null) return {};
  const p = value as Record<string, unknown>;
  if (isCount(p.step) && isCount(p.total) && p.total > 0) return { step: Math.min(p.step, p.total), total: p.total };
  if (isCount(p.server_queue_position) && p.server_queue_position > 0) return { server_queue_position: Math.round(p.server_queue_position) };
  return {};
}

/**
 * The job's tracking after a report. A step run starts again when the steps go back
 * or the total changes (a second pass); steps that stand still keep their time, so
 * the rate is always measured between the moments the steps changed.
 */
export function track(prev: TrackedProgress | undefined, progress: JobProgress, now: number): TrackedProgress {
  if (progress.step === undefined || progress.total === undefined) return { progress, base: null, latest: null };
  const step = progress.step;
  const sameRun = prev?.base && prev.latest && prev.progress.total === progress.total && step >= prev.latest.step;
  if (!sameRun) return { progress, base: { step, at: now }, latest: { step, at: now } };
  if (step === prev.latest!.step) return { ...prev, progress };
  return { progress, base: prev.base, latest: { step, at: now } };
}

/** Milliseconds left at the rate of the steps seen so far; null before two steps were seen. */
export function estimateLeftMs(tracked: TrackedProgress | undefined): number | null {
  if (!tracked?.base || !tracked.latest || tracked.progress.total === undefined) return null;
  const steps = tracked.latest.step - tracked.base.step;
  const elapsed = tracked.latest.at - tracked.base.at;
  if (steps <= 0 || elapsed <= 0) return null;
  return ((tracked.progress.total - tracked.latest.step) * elapsed) / steps;
}

function sameProgress(a: JobProgress, b: JobProgress): boolean {
  return a.step === b.step && a.total === b.total && a.server_queue_position === b.server_queue_position;
}

/** A "queue:progress" report of one job. */
export function reportProgress(jobId: unknown, value: unknown, now: number = Date.now()): void {
  if (typeof jobId !== 'string' || jobId === '') return;
  const progress = cleanProgress(value);
  useJobProgress.setState((s) => {
    const prev = s.jobs[jobId];
    if (prev && sameProgress(prev.progress, progress)) return s;
    return { jobs: { ...s.jobs, [jobId]: track(prev, progress, now) } };
  });
}

/**
 * Follows a new copy of the queue: jobs that ended are forgotten; a running
 * job's record fills in what no event brought yet (a page opened mid-job, a broken
 * stream), but never takes the steps back behind a newer event.
 */
export function followQueue(jobs: readonly Job[], now: number = Date.now()): void {
  useJobProgress.setState((s) => {
    const next: Record<string, TrackedProgress> = {};
    let changed = false;
    for (const job of jobs) {
      const prev = s.jobs[job.id];
      // A report may overtake the queue copy that says the job started: keep it.
      if (job.status === 'pending' && prev) next[job.id] = prev;
      if (job.status !== 'running') continue;
      const reported = job.progress === undefined ? undefined : cleanProgress(job.progress);
      const behind = prev && reported && prev.progress.step !== undefined && (reported.step === undefined || reported.step < prev.progress.step);
      if (prev && (!reported || behind || sameProgress(prev.progress, reported))) {
        next[job.id] = prev;
        continue;
      }
      next[job.id] = track(prev, reported ?? {}, now);
      changed = true;
    }
    if (!changed && Object.keys(next).length === Object.keys(s.jobs).length) return s;
    return { jobs: next };
  });
}

/** What the page draws for a job: a bar with steps, the server's line, or nothing known. */
export type ProgressView =
  | { kind: 'steps'; step: number; total: number; percent: number; leftMs: number | null }
  | { kind: 'waiting'; ahead: number }
  | { kind: 'unknown' };

export function progressView(tracked: TrackedProgress | undefined): ProgressView {
  const p = tracked?.progress;
  if (p?.step !== undefined && p.total !== undefined) {
    return { kind: 'steps', step: p.step, total: p.total, percent: (100 * p.step) / p.total, leftMs: estimateLeftMs(tracked) };
  }
  if (p?.server_queue_position !== undefined) return { kind: 'waiting', ahead: p.server_queue_position };
  return { kind: 'unknown' };
}

/** The view of one job; redraws its reader only when that job's progress changes. */
export function useProgressView(jobId: string | null): ProgressView {
  const tracked = useJobProgress((s) => (jobId === null ? undefined : s.jobs[jobId]));
  return progressView(tracked);
}
