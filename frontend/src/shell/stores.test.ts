import { afterEach, describe, expect, it, vi } from 'vitest';
import { aJob } from '../test/records';
import { busyCount } from './activity';
import { askDialog, confirmDialog, useDialogs } from './dialogs';
import { NOTICE_KEPT_MS, notify, useNotices } from './notices';
import { startTheme, useTheme } from './theme';

afterEach(() => useNotices.setState({ notices: [] }));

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
