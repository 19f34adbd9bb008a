import { describe, expect, it } from 'vitest';
import { t } from '../../i18n';
import type { ProgressView } from '../../shell/jobProgress';
import { progressText, timeLeftText } from './progressText';

describe('progress texts', () => {
  it.each([
    [null, ''],
    [-5, ''],
    [Infinity, ''],
    [0, 'about 1 s left'],
    [400, 'about 1 s left'],
    [12_100, 'about 13 s left'],
    [59_000, 'about 59 s left'],
    [59_500, 'about 1 min left'],
    [150_000, 'about 3 min left'],
  ])('%s ms left reads "%s"', (ms, text) => {
    expect(timeLeftText(ms, t)).toBe(text);
  });

  it.each([
    [{ kind: 'steps', step: 7, total: 20, percent: 35, leftMs: 12_000 }, 'Step 7 of 20 · about 12 s left'],
    [{ kind: 'steps', step: 1, total: 20, percent: 5, leftMs: null }, 'Step 1 of 20'],
    [{ kind: 'steps', step: 20, total: 20, percent: 100, leftMs: 0 }, 'Step 20 of 20 · finishing…'],
    [{ kind: 'waiting', ahead: 2 }, 'Waiting on the server (2 ahead)'],
    [{ kind: 'unknown' }, ''],
  ] as [ProgressView, string][])('%j reads "%s"', (view, text) => {
    expect(progressText(view, t)).toBe(text);
  });
});
