import { afterEach, describe, expect, it, vi } from 'vitest';
import { aJob } from '../test/records';
import { busyCount } from './activity';
import { askDialog, confirmDialog, useDialogs } from './dialogs';
import { holdNotice, MAX_NOTICES, NOTICE_KEPT_MS, noticesThatFit, notify, useNotices } from './notices';
import { startTheme, useTheme } from './theme';

afterEach(() => {
  for (const n of useNotices.getState().notices) useNotices.getState().dismiss(n.id);
  vi.useRealTimers();
});

const listed = () => useNotices.getState().notices.map((n) => [n.message, n.count]);

describe('notices', () => {
  it('keeps two notices of the same millisecond apart and drops both after 8 s', () => {
    vi.useFakeTimers();
    vi.setSystemTime(5000);
    const a = notify('first');
    const b = notify('second', 'error');
    expect(a).not.toBe(b);
    expect(useNotices.getState().notices.map((n) => [n.message, n.type])).toEqual([
      ['first', 'info'],
      ['second', 'error'],
    ]);
    vi.advanceTimersByTime(NOTICE_KEPT_MS - 1);
    expect(useNotices.getState().notices).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(useNotices.getState().notices).toEqual([]);
  });

  it('merges a repeat into one notice with a count, moved to the newest place, with the newest image and action', () => {
    const first = vi.fn();
    const second = vi.fn();
    const id = notify('Added to queue...', 'info', '/a.png', first);
    notify('other');
    expect(notify('Added to queue...', 'info', '/b.png', second)).toBe(id);
    expect(notify('Added to queue...', 'info')).toBe(id);
    expect(listed()).toEqual([
      ['other', 1],
      ['Added to queue...', 3],
    ]);
    const merged = useNotices.getState().notices[1]!;
    expect(merged.imageUrl).toBe('/b.png');
    merged.action?.();
    expect([first.mock.calls.length, second.mock.calls.length]).toEqual([0, 1]);
  });

  it('does not merge the same text of another kind', () => {
    notify('Done', 'success');
    notify('Done', 'error');
    expect(listed()).toEqual([
      ['Done', 1],
      ['Done', 1],
    ]);
  });

  it('keeps at most three: a fourth pushes out the oldest, whose timer no longer fires', () => {
    vi.useFakeTimers();
    for (const m of ['a', 'b', 'c', 'd']) notify(m);
    expect(listed().map(([m]) => m)).toEqual(['b', 'c', 'd']);
    expect(MAX_NOTICES).toBe(3);
    // A new "a" is not a repeat of the one pushed out, and the old timer does not remove it.
    vi.advanceTimersByTime(NOTICE_KEPT_MS / 2);
    notify('a');
    vi.advanceTimersByTime(NOTICE_KEPT_MS / 2);
    expect(listed()).toEqual([['a', 1]]);
  });

  it('starts the time again on a repeat, and stops it while the notice is held', () => {
    vi.useFakeTimers();
    const id = notify('again');
    vi.advanceTimersByTime(NOTICE_KEPT_MS - 100);
    notify('again');
    vi.advanceTimersByTime(NOTICE_KEPT_MS - 100);
    expect(listed()).toEqual([['again', 2]]);
    holdNotice(id, true);
    vi.advanceTimersByTime(NOTICE_KEPT_MS * 3);
    expect(listed()).toEqual([['again', 2]]);
    holdNotice(id, false);
    vi.advanceTimersByTime(NOTICE_KEPT_MS);
    expect(listed()).toEqual([]);
  });

  it.each([
    { heights: [], room: 100, fit: 0 },
    { heights: [80, 80, 80], room: 500, fit: 3 },
    // 80 + 12 + 80 = 172 fits in 180; a third would need 264.
    { heights: [80, 80, 80], room: 180, fit: 2 },
    { heights: [80, 80, 80], room: 171, fit: 1 },
    // The newest stays even when it alone is too tall.
    { heights: [80, 300], room: 100, fit: 1 },
    // An older short one never shows past a newer one that does not fit.
    { heights: [20, 300, 80], room: 200, fit: 1 },
  ])('fits $fit of $heights in $room px', ({ heights, room, fit }) => {
    expect(noticesThatFit(heights, room, 12)).toBe(fit);
  });
});

describe('dialog host requests', () => {
  it.each([
    ['ok', true],
    ['cancel', false],
    [null, false],
  ])('confirmDialog answers %s with %s', async (choice, confirmed) => {
    const answer = confirmDialog('Delete', 'Sure?', 'Cancel', 'Delete', true);
    expect(useDialogs.getState().request?.choices.map((c) => [c.id, c.variant])).toEqual([
      ['cancel', 'secondary'],
      ['ok', 'danger'],
    ]);
    useDialogs.getState().answer(choice);
    await expect(answer).resolves.toBe(confirmed);
  });

  it('answers an open request with nothing when a newer one opens', async () => {
    const first = askDialog('A', 'a', [{ id: 'x', label: 'X', variant: 'primary' }]);
    const second = askDialog('B', 'b', [{ id: 'y', label: 'Y', variant: 'primary' }]);
    await expect(first).resolves.toBeNull();
    expect(useDialogs.getState().request?.title).toBe('B');
    useDialogs.getState().answer('y');
    await expect(second).resolves.toBe('y');
  });
});

describe('theme', () => {
  function fakeSystemScheme(dark: boolean) {
    const listeners = new Set<(e: { matches: boolean }) => void>();
    const query = {
      matches: dark,
      addEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.add(fn),
      removeEventListener: (_: string, fn: (e: { matches: boolean }) => void) => listeners.delete(fn),
    };
    vi.stubGlobal('matchMedia', () => query);
    return (next: boolean) => {
      query.matches = next;
      listeners.forEach((fn) => fn({ matches: next }));
    };
  }
  const mode = () => document.documentElement.getAttribute('data-bs-theme');

  it('starts from the stored theme, "auto" when none is stored', () => {
    fakeSystemScheme(true);
    startTheme();
    expect([useTheme.getState().theme, mode()]).toEqual(['auto', 'dark']);
    localStorage.setItem('theme', 'light');
    startTheme();
    expect([useTheme.getState().theme, mode()]).toEqual(['light', 'light']);
  });

  it('follows the system scheme while "auto", and stops once a theme is chosen', () => {
    const systemTurns = fakeSystemScheme(false);
    useTheme.getState().setTheme('auto');
    expect(mode()).toBe('light');
    systemTurns(true);
    expect(mode()).toBe('dark');
    useTheme.getState().setTheme('light');
    expect(localStorage.getItem('theme')).toBe('light');
    systemTurns(false);
    systemTurns(true);
    expect(mode()).toBe('light');
  });
});

describe('the busy count of the queue button', () => {
  it('counts jobs with work ahead, as the backend does, and a running upscale', () => {
    const jobs = (['pending', 'running', 'translating', 'completed', 'failed', 'cancelled'] as const).map((status, i) => aJob({ id: String(i), status }));
    expect(busyCount({ jobs, activeUpscale: null })).toBe(3);
    expect(busyCount({ jobs, activeUpscale: { image_id: 1, status: 'processing', progress: 10 } })).toBe(4);
  });
});
