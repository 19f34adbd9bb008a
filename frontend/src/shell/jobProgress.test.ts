import { afterEach, describe, expect, it } from 'vitest';
import { aJob } from '../test/records';
import { cleanProgress, estimateLeftMs, followQueue, progressView, reportProgress, track, useJobProgress } from './jobProgress';

afterEach(() => useJobProgress.setState({ jobs: {} }));

/** The tracking after a run of reports, each [step, total, at]. */
function after(reports: [number, number, number][]) {
  return reports.reduce<ReturnType<typeof track> | undefined>((prev, [step, total, at]) => track(prev, { step, total }, at), undefined);
}

describe('the time left', () => {
  it.each([
    ['one step seen: no rate yet', [[3, 20, 1000]], null],
    ['two steps 500 ms apart, 18 left', [[1, 20, 0], [2, 20, 500]], 9000],
    ['the rate since the first step seen, not the last gap', [[1, 20, 0], [2, 20, 100], [5, 20, 1000]], 3750],
    ['a repeated step keeps the time the step was reached', [[1, 10, 0], [3, 10, 1000], [3, 10, 5000]], 3500],
    ['a new total starts the measure again', [[1, 20, 0], [10, 20, 900], [2, 30, 1000]], null],
    ['steps going back start again', [[8, 20, 0], [9, 20, 100], [1, 20, 200], [3, 20, 600]], 3400],
  ] as const)('%s', (_, reports, left) => {
    expect(estimateLeftMs(after(reports.map((r) => [...r] as [number, number, number])))).toBe(left);
  });

  it('needs steps: a server line has none', () => {
    expect(estimateLeftMs(track(undefined, { server_queue_position: 2 }, 0))).toBeNull();
  });
});

describe('what the page trusts of a report', () => {
  it.each([
    [{ step: 7, total: 20 }, { step: 7, total: 20 }],
    [{ step: 25, total: 20 }, { step: 20, total: 20 }],
    [{ step: 1, total: 0 }, {}],
    [{ server_queue_position: 2 }, { server_queue_position: 2 }],
    [{ server_queue_position: 0 }, {}],
    [{ step: '3', total: 20 }, {}],
    [null, {}],
    ['busy', {}],
    [{}, {}],
  ])('%j reads as %j', (given, wanted) => {
    expect(cleanProgress(given)).toEqual(wanted);
  });

  it.each([
    [{ step: 7, total: 20 }, { kind: 'steps', step: 7, total: 20, percent: 35, leftMs: null }],
    [{ server_queue_position: 2 }, { kind: 'waiting', ahead: 2 }],
    [{}, { kind: 'unknown' }],
  ])('%j is drawn as %j', (progress, view) => {
    expect(progressView(track(undefined, progress, 0))).toEqual(view);
  });

  it('knows nothing of a job it never heard of', () => {
    expect(progressView(undefined)).toEqual({ kind: 'unknown' });
  });
});

describe('the progress store', () => {
  const running = (id: string, progress?: object) => aJob({ id, status: 'running', ...(progress ? { progress } : {}) });

  it('takes events per job and leaves the other jobs as they were', () => {
    reportProgress('a', { step: 1, total: 20 }, 0);
    reportProgress('b', { server_queue_position: 3 }, 0);
    const b = useJobProgress.getState().jobs.b;
    reportProgress('a', { step: 2, total: 20 }, 400);
    expect(useJobProgress.getState().jobs.b).toBe(b);
    expect(estimateLeftMs(useJobProgress.getState().jobs.a)).toBe(7200);
  });

  it('does not change at all for a report that says nothing new, nor for one without a job id', () => {
    reportProgress('a', { step: 1, total: 20 }, 0);
    const before = useJobProgress.getState();
    reportProgress('a', { step: 1, total: 20 }, 900);
    reportProgress(undefined, { step: 5, total: 20 });
    reportProgress('', { step: 5, total: 20 });
    expect(useJobProgress.getState()).toBe(before);
  });

  it('follows the queue: ended jobs go, a running record fills in, an older record never takes steps back', () => {
    reportProgress('done', { step: 3, total: 20 }, 0);
    reportProgress('ahead', { step: 9, total: 20 }, 0);
    reportProgress('early', { step: 1, total: 20 }, 0);
    followQueue(
      [
        aJob({ id: 'done', status: 'completed' }),
        running('ahead', { step: 4, total: 20 }),
        running('fresh', { server_queue_position: 2 }),
        // The copy that says it started may come after its first report.
        aJob({ id: 'early', status: 'pending' }),
      ],
      100,
    );
    const { jobs } = useJobProgress.getState();
    expect(Object.keys(jobs).sort()).toEqual(['ahead', 'early', 'fresh']);
    expect(jobs.ahead?.progress).toEqual({ step: 9, total: 20 });
    expect(jobs.fresh?.progress).toEqual({ server_queue_position: 2 });
  });

  it('keeps the same state for a queue copy that changes nothing of it', () => {
    reportProgress('a', { step: 2, total: 20 }, 0);
    followQueue([running('a', { step: 2, total: 20 })], 10);
    const before = useJobProgress.getState();
    followQueue([running('a'), aJob({ id: 'p', status: 'pending' })], 20);
    expect(useJobProgress.getState()).toBe(before);
  });
});
