// The page's side of the image servers, with the whole page: progress reaching the
// queue card and the preview, the warning about an Ollama without image
// generation, and the negative prompt in the request.
import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Job, OllamaStatus } from '../api/types';
import { useActivity } from '../shell/activity';
import { useConnection } from '../shell/connection';
import { useJobProgress } from '../shell/jobProgress';
import { useNotices } from '../shell/notices';
import { installBackend, type Handlers } from '../test/backend';
import { FakeEventSource, installEventSource } from '../test/eventSource';
import { aJob, aRequest } from '../test/records';
import { READY, studioHandlers } from '../test/studioBackend';
import { App } from './App';

const AVAILABLE: OllamaStatus = { ...READY, version: '0.32.5', image_generation: 'available' };

function renderPage(handlers: Handlers = {}) {
  window.location.hash = '#/';
  const backend = installBackend(
    studioHandlers({
      CheckOllamaConnection: () => AVAILABLE,
      GetModelCapabilities: () => [
        { name: 'flux', is_multimodal: false, families: null },
        { name: 'openai/sd-cpp-local', is_multimodal: false, families: null },
      ],
      ...handlers,
    }),
  );
  render(<App />);
  return backend;
}

const emit = (name: string, payload: unknown) => act(() => FakeEventSource.instances.forEach((s) => s.emit(name, JSON.stringify(payload))));
const prompt = () => screen.getByRole('textbox', { name: 'Prompt' });

beforeEach(() => {
  installEventSource();
  localStorage.setItem('hasAcceptedDisclaimer', 'true');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  useNotices.setState({ notices: [] });
  useActivity.setState({ jobs: [], activeUpscale: null, generating: false, queueShown: false });
  useJobProgress.setState({ jobs: {} });
  useConnection.setState({ status: { ...READY, is_reachable: false }, capabilities: {} });
  vi.restoreAllMocks();
});

describe('progress of a running job', { timeout: 30_000 }, () => {
  const running: Job = aJob({ id: 'j1', status: 'running', params: aRequest({ user_prompt: 'a lighthouse', model: 'flux', width: 1024, height: 1024 }) });

  it('shows the steps in the queue row and over the preview, without a new queue copy', async () => {
    renderPage({ GetQueueState: () => [running] });
    await userEvent.click(await screen.findByRole('button', { name: /Show Queue/ }));
    const queue = await screen.findByRole('complementary', { name: 'Queue' });
    const row = within(queue).getByText('a lighthouse').closest('li') as HTMLElement;
    // Nothing known yet: the spinner, no bar.
    expect(row.querySelector('.spinner-border')).not.toBeNull();
    expect(within(row).queryByRole('progressbar')).toBeNull();

    const jobs = useActivity.getState().jobs;
    const now = vi.spyOn(Date, 'now').mockReturnValue(1_000);
    emit('queue:progress', { job_id: 'j1', progress: { step: 7, total: 20 } });
    const bar = within(row).getByRole('progressbar', { name: 'a lighthouse' });
    expect(bar).toHaveAttribute('aria-valuenow', '7');
    expect(bar).toHaveAttribute('aria-valuemax', '20');
    expect(within(row).getByText('Step 7 of 20')).toBeInTheDocument();
    expect(row.querySelector('.spinner-border')).toBeNull();
    const preview = screen.getByTestId('preview-progress');
    expect(within(preview).getByRole('progressbar', { name: 'Generating Image...' })).toHaveAttribute('aria-valuenow', '7');
    expect(within(preview).getByRole('status')).toHaveTextContent('Generating Image...');
    // Progress is no queue change: the list the card draws stays the same object.
    expect(useActivity.getState().jobs).toBe(jobs);

    // One step in half a second, twelve to go.
    now.mockReturnValue(1_500);
    emit('queue:progress', { job_id: 'j1', progress: { step: 8, total: 20 } });
    expect(within(row).getByText('Step 8 of 20 · about 6 s left')).toBeInTheDocument();
    expect(within(preview).getByText('Step 8 of 20 · about 6 s left')).toBeInTheDocument();
  });

  it("says how many jobs are ahead while the server holds the job, and forgets it when the job ends", async () => {
    renderPage({ GetQueueState: () => [{ ...running, progress: { server_queue_position: 2 } }] });
    await userEvent.click(await screen.findByRole('button', { name: /Show Queue/ }));
    const queue = await screen.findByRole('complementary', { name: 'Queue' });
    expect(await within(queue).findByText('Waiting on the server (2 ahead)')).toBeInTheDocument();
    expect(within(screen.getByTestId('preview-progress')).getByText('Waiting on the server (2 ahead)')).toBeInTheDocument();
    expect(queue.querySelector('.spinner-border')).toBeNull();

    emit('queue_update', [{ ...running, status: 'completed' }]);
    await waitFor(() => expect(useJobProgress.getState().jobs).toEqual({}));
  });
});

describe('an Ollama that no longer makes images', { timeout: 30_000 }, () => {
  const removed: OllamaStatus = { ...AVAILABLE, version: '0.32.6', image_generation: 'removed' };

  it('says so in the header and before queueing, points to the image server settings, and still queues', async () => {
    const backend = renderPage({ CheckOllamaConnection: () => removed });
    const badge = await screen.findByRole('button', { name: 'Online, no images: Set up an image server' });
    const warning = await screen.findByTestId('ollama-warning');
    expect(warning).toHaveTextContent('This Ollama server can no longer generate images, so a job for flux will most likely fail.');

    await userEvent.type(prompt(), 'a cat{Control>}{Enter}{/Control}');
    await waitFor(() => expect(backend.callsOf('QueueGenerateImage')).toHaveLength(1));

    // A model of the image server is not warned about.
    await userEvent.selectOptions(screen.getByLabelText('Model'), 'openai/sd-cpp-local');
    await waitFor(() => expect(screen.queryByTestId('ollama-warning')).toBeNull());
    await userEvent.selectOptions(screen.getByLabelText('Model'), 'flux');

    await userEvent.click(within(await screen.findByTestId('ollama-warning')).getByRole('link', { name: 'Set up an image server' }));
    await waitFor(() => expect(window.location.hash).toBe('#/settings/image-api'));
    window.location.hash = '#/';
    await userEvent.click(await screen.findByRole('button', { name: /Online, no images/ }));
    await waitFor(() => expect(window.location.hash).toBe('#/settings/image-api'));
    expect(badge).not.toBeInTheDocument();
  });

  it('keeps the plain badge and no warning while the server still makes images', async () => {
    renderPage();
    await screen.findByText('Online');
    await screen.findByRole('option', { name: /^flux/ });
    expect(screen.queryByTestId('ollama-warning')).toBeNull();
    expect(screen.queryByRole('button', { name: /no images/ })).toBeNull();
  });
});

describe('the negative prompt', { timeout: 30_000 }, () => {
  it('is folded away until asked for, and goes with the request', async () => {
    const backend = renderPage();
    const toggle = await screen.findByRole('button', { name: 'Negative prompt' });
    expect(toggle).toHaveAttribute('aria-expanded', 'false');
    expect(screen.queryByRole('textbox', { name: 'Negative prompt' })).toBeNull();

    toggle.focus();
    await userEvent.keyboard('{Enter}');
    expect(toggle).toHaveAttribute('aria-expanded', 'true');
    const field = screen.getByRole('textbox', { name: 'Negative prompt' });
    expect(field).toHaveAccessibleDescription('Only stable-diffusion.cpp and WebUI-style servers use it.');
    await userEvent.type(field, '  blurry, text ');
    await userEvent.type(prompt(), 'a cat{Control>}{Enter}{/Control}');
    await waitFor(() => expect(backend.callsOf('QueueGenerateImage')).toHaveLength(1));
    expect(backend.callsOf('QueueGenerateImage')[0]![0]).toMatchObject({ user_prompt: 'a cat', negative_prompt: 'blurry, text' });
  });
});
