import { describe, expect, it } from 'vitest';
import { aJob, aRequest } from '../../test/records';
import { badgeColour, badgeText, queueRows } from './queueRows';

const texts = {
  analyzing: 'Analyzing Image...',
  upscaleJob: 'Upscaling Job',
  upscaleStatus: (s: string) => ({ processing: 'Processing...', pending: 'Pending...' })[s] ?? s,
};
const params = aRequest({ user_prompt: 'a fox', model: 'flux', width: 1024, height: 768 });

describe('queue rows', () => {
  it('shows nothing for a queue of completed and cancelled jobs without an upscale', () => {
    expect(queueRows([aJob({ id: 'a', status: 'completed' }), aJob({ id: 'b', status: 'cancelled' })], null, texts)).toEqual([]);
  });

  it('puts the upscale first, then the visible jobs in list order', () => {
    const jobs = [aJob({ id: 'a', status: 'pending', params }), aJob({ id: 'b', status: 'completed' }), aJob({ id: 'c', status: 'translating' })];
    const rows = queueRows(jobs, { image_id: 1, status: 'processing', progress: 40 }, texts);
    expect(rows.map((r) => r.key)).toEqual(['upscale', 'a', 'c']);
    expect(rows[0]).toMatchObject({ label: 'Upscaling Job', subLabel: 'Processing...', progress: 40, jobId: null, icon: 'spinner' });
    expect(rows[1]).toMatchObject({ label: 'a fox', subLabel: 'flux | 1024x768', jobId: 'a' });
  });

  it.each([
    ['a running generation', 'generate', 'running', 'spinner', true, 'secondary', 'flux | 1024x768'],
    ['a pending generation', 'generate', 'pending', 'clock', false, 'secondary', 'flux | 1024x768'],
    ['a failed generation', 'generate', 'failed', 'warning', false, 'danger', 'Error'],
    ['a failed analysis: the wand rule comes first', 'analyze', 'failed', 'wand', false, 'danger', 'Error'],
    ['a pending analysis', 'analyze', 'pending', 'wand', false, 'info', 'flux'],
    ['a translating job', 'generate', 'translating', 'spinner', true, 'secondary', 'flux | 1024x768'],
  ] as const)('draws %s', (_, type, status, icon, active, colour, badge) => {
    const [r] = queueRows([aJob({ id: 'j', type, status, params, error: 'model crashed' })], null, texts);
    expect(r).toMatchObject({ icon, active });
    expect(badgeColour(r!)).toBe(colour);
    expect(badgeText(r!, 'Error')).toBe(badge);
    if (status === 'failed') expect(r!.error).toBe('model crashed');
  });

  it.each([
    ['a status the table lacks shows raw', '', ''],
    ['a pending upscale has no bar and the expand icon', 'pending', 'Pending...'],
  ])('upscale: %s', (_, status, badge) => {
    const [r] = queueRows([], { image_id: 1, status, progress: 0 }, texts);
    expect(badgeText(r!, 'Error')).toBe(badge);
    if (status === 'pending') expect(r).toMatchObject({ progress: null, icon: 'expand' });
  });
});
