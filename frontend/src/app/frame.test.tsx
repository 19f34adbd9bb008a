import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { App } from './App';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { BACKEND_EVENTS } from '../api/events';
import { installBackend, type Handlers } from '../test/backend';
import { aConfig } from '../test/records';
import { FakeEventSource, installEventSource } from '../test/eventSource';
import { useActivity } from '../shell/activity';
import { askDialog } from '../shell/dialogs';
import { notify, useNotices } from '../shell/notices';

const READY = { connected: true, is_reachable: true, model_found: true, selected_model: 'm', version: '0.1' };

function renderPage(route: string, handlers: Handlers = {}) {
  window.location.hash = route;
  const backend = installBackend({
    GetVersion: () => '0.16.5',
    GetConfig: () => aConfig({ ollama_url: 'http://h:1' }),
    // The history column and the organizer read these; a library that is empty.
    GetHistory: () => [],
    GetHistoryPage: () => ({ items: [], next_cursor: '' }),
    CountHistoryByFolder: () => [],
    ListFolders: () => [],
    GetTotalImageStats: () => ({ total_images: 0, total_processing_ms: 0, total_size_bytes: 0 }),
    ...handlers,
  });
  render(<App />);
  return backend;
}

beforeEach(() => {
  installEventSource();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  useNotices.setState({ notices: [] });
  useActivity.setState({ jobs: [], activeUpscale: null, generating: false });
  vi.restoreAllMocks();
});

describe('routes', () => {
  it('shows the not-found view with the route, and goes home from it', async () => {
    localStorage.setItem('hasAcceptedDisclaimer', 'true');
    renderPage('#/nowhere/else');
    expect(screen.getByRole('heading', { name: '404' })).toBeInTheDocument();
    expect(screen.getByText('Page Not Found (/nowhere/else)')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Go Home' }));
    expect(await screen.findByRole('button', { name: 'About Brishka' })).toBeInTheDocument();
  });

  it.each([
    ['#/settings/general', 'General Application Settings'],
    ['#/settings/unknown-page', '404'],
    ['#/image/42', 'Image Details'],
    ['#/image/abc', '404'],
    ['#/organizer', 'Organizer'],
    ['#/debug/history', 'History Debug View'],
  ])('%s shows %s', async (route, heading) => {
    renderPage(route);
    // A lazy view is compiled on its first import here, which takes a while on a busy machine.
    expect(await screen.findByRole('heading', { name: heading }, { timeout: 5000 })).toBeInTheDocument();
  });
});

describe('main header', () => {
  beforeEach(() => localStorage.setItem('hasAcceptedDisclaimer', 'true'));

  it('shows the version and the connection state', async () => {
    renderPage('#/', { CheckOllamaConnection: () => READY });
    // The header's badge; the Studio's empty preview shows the version too.
    expect(await screen.findByTestId('version-badge')).toHaveTextContent('v0.16.5');
    expect(await screen.findByText('Online')).toBeInTheDocument();
  });

  it('shows "Offline" while the connection check is not available', async () => {
    renderPage('#/');
    expect(await screen.findByText('Offline')).toBeInTheDocument();
  });

  it('counts running and pending jobs live from "queue_update"', async () => {
    renderPage('#/');
    await waitFor(() => expect(screen.getByTestId('version-badge')).toHaveTextContent('v0.16.5'));
    const jobs = [
      { id: 'a', status: 'running' },
      { id: 'b', status: 'pending' },
      { id: 'c', status: 'completed' },
    ];
    act(() => FakeEventSource.latest().emit('queue_update', JSON.stringify(jobs)));
    // The count it shows is part of its name.
    const shown = screen.getByRole('button', { name: 'Show Queue: 2 waiting or running' });
    expect(within(shown).getByText('2')).toBeInTheDocument();
    await userEvent.click(shown);
    expect(screen.getByRole('button', { name: 'Hide Queue: 2 waiting or running' })).toHaveAttribute('aria-pressed', 'true');
  });

  it('opens the about box with session and all-time statistics', async () => {
    renderPage('#/', { GetStatistics: () => ({ session_image_count: 3, session_processing_time_ms: 1500, all_time_image_count: 9, all_time_processing_time_ms: 90000 }) });
    await userEvent.click(screen.getByRole('button', { name: 'About Brishka' }));
    const box = await screen.findByRole('dialog');
    expect(await within(box).findByText('1.5s')).toBeInTheDocument();
    expect(within(box).getByText('1.5min')).toBeInTheDocument();
  });

  it('says when the statistics are not available', async () => {
    renderPage('#/');
    await userEvent.click(screen.getByRole('button', { name: 'About Brishka' }));
    expect(await screen.findByText('Statistics are not available right now.')).toBeInTheDocument();
  });
});

describe('broken events', () => {
  beforeEach(() => localStorage.setItem('hasAcceptedDisclaimer', 'true'));

  it('ignores payloads of the wrong shape and keeps the page and its events working', async () => {
    renderPage('#/');
    await waitFor(() => expect(screen.getByTestId('version-badge')).toHaveTextContent('v0.16.5'));
    const es = FakeEventSource.latest();
    const broken = ['{broken', '', 'null', '42', '"text"', 'true', '[]', '[null, 7, "x", {"status": 5}]', '{"id": {}, "count": "many", "model": 3}'];
    for (const name of BACKEND_EVENTS) for (const data of broken) act(() => es.emit(name, data));
    // The only notice the close answer gives for a request it cannot answer.
    expect(useNotices.getState().notices.map((n) => n.message)).toEqual(
      expect.arrayContaining(['No confirmation id found']),
    );
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'About Brishka' })).toBeInTheDocument();
    const queueButton = () => screen.getByRole('button', { name: /^(Show|Hide) Queue/ });
    expect(queueButton()).not.toHaveTextContent(/\d/);
    expect(console.error).toHaveBeenCalledWith(expect.stringContaining('not JSON'), '{broken');

    act(() => es.emit('queue_update', JSON.stringify([{ id: 'a', status: 'running' }])));
    expect(within(queueButton()).getByText('1')).toBeInTheDocument();
  });
});

describe('first-start disclaimer', () => {
  it('shows until accepted and never again', async () => {
    renderPage('#/');
    await userEvent.click(await screen.findByRole('button', { name: 'I Understand & Accept' }));
    expect(localStorage.getItem('hasAcceptedDisclaimer')).toBe('true');
    await waitFor(() => expect(screen.queryByText('Important Notice')).not.toBeInTheDocument());
  });
});

describe('notices and dialogs', () => {
  beforeEach(() => localStorage.setItem('hasAcceptedDisclaimer', 'true'));

  it('renders a message as text, never as markup', async () => {
    renderPage('#/organizer');
    act(() => void notify('<img src=x onerror=alert(1)>', 'error'));
    expect(await screen.findByText('<img src=x onerror=alert(1)>')).toBeInTheDocument();
    expect(document.querySelector('img[src="x"]')).toBeNull();
  });

  it('runs the action when the notice is clicked or pressed, not when it is closed', async () => {
    renderPage('#/organizer');
    const action = vi.fn();
    act(() => void notify('Image generated successfully!', 'success', undefined, action));
    const body = await screen.findByRole('button', { name: 'Image generated successfully!' });
    await userEvent.click(within(body.closest('.toast') as HTMLElement).getByRole('button', { name: 'Close' }));
    expect(action).not.toHaveBeenCalled();
    act(() => void notify('Again', 'success', undefined, action));
    await userEvent.click(await screen.findByText('Again'));
    act(() => void notify('Once more', 'success', undefined, action));
    (await screen.findByRole('button', { name: 'Once more' })).focus();
    await userEvent.keyboard('{Enter}');
    expect(action).toHaveBeenCalledTimes(2);
    expect(useNotices.getState().notices).toEqual([]);
  });

  it('never takes the keyboard: typing goes on while notices come, repeat and go', async () => {
    renderPage('#/');
    const prompt = await screen.findByRole('textbox', { name: 'Prompt' });
    await userEvent.click(prompt);
    await userEvent.keyboard('a lighthouse');
    act(() => {
      for (let i = 0; i < 4; i++) notify('Added to queue...');
      notify('Image generated successfully!', 'success', undefined, () => {});
      notify('Failed', 'error');
    });
    await userEvent.keyboard(' at dusk');
    expect(prompt).toHaveFocus();
    expect(prompt).toHaveValue('a lighthouse at dusk');
    const stack = screen.getByRole('region', { name: 'Notifications' });
    expect(within(stack).getAllByText(/Added to queue|generated|Failed/).map((e) => e.textContent)).toEqual([
      'Added to queue...',
      'Image generated successfully!',
      'Failed',
    ]);
    expect(within(stack).getByText('shown 4 times')).toBeInTheDocument();
    act(() => useNotices.getState().notices.forEach((n) => useNotices.getState().dismiss(n.id)));
    expect(prompt).toHaveFocus();
  });

  it('gives the focus back to where it came from when a focused notice goes away', async () => {
    renderPage('#/');
    const prompt = await screen.findByRole('textbox', { name: 'Prompt' });
    await userEvent.click(prompt);
    act(() => void notify('Open it', 'success', undefined, () => {}));
    // Into the notice by keyboard (as with Tab), then it closes by itself and by Enter.
    act(() => screen.getByRole('button', { name: 'Open it' }).focus());
    act(() => useNotices.getState().dismiss(useNotices.getState().notices[0]!.id));
    expect(prompt).toHaveFocus();
    act(() => void notify('Open again', 'success', undefined, () => {}));
    act(() => screen.getByRole('button', { name: 'Open again' }).focus());
    await userEvent.keyboard('{Enter}');
    expect(prompt).toHaveFocus();
  });

  it('answers the dialog with nothing on Escape', async () => {
    renderPage('#/organizer');
    let answer: Promise<string | null> = Promise.resolve('unset');
    act(() => {
      answer = askDialog('Choose', 'Line one\nline two', [{ id: 'go', label: 'Go', variant: 'primary' }]);
    });
    expect(await screen.findByRole('dialog')).toHaveTextContent('Line one');
    await userEvent.keyboard('{Escape}');
    await expect(answer).resolves.toBeNull();
  });
});

describe('language', () => {
  it('switches at once, remembers the choice and sets the lang attribute', async () => {
    renderPage('#/settings/general');
    await userEvent.selectOptions(await screen.findByLabelText('Select Language'), 'Deutsch');
    expect(screen.getByRole('heading', { name: 'Allgemeine Anwendungseinstellungen' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Zurück zum Studio/ })).toBeInTheDocument();
    expect(localStorage.getItem('locale')).toBe('de');
    expect(document.documentElement.lang).toBe('de');
  });
});
