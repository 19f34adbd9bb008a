import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from './App';
import { setLocale } from '../i18n';
import { useActivity } from '../shell/activity';
import { useConnection } from '../shell/connection';
import { useNotices } from '../shell/notices';
import { installBackend, type Handlers } from '../test/backend';
import { FakeEventSource, installEventSource } from '../test/eventSource';
import { READY, studioHandlers } from '../test/studioBackend';

// Counts how often the preview and the strip draw, to show that typing leaves them alone.
const renders = vi.hoisted(() => ({ preview: 0, strip: 0 }));
vi.mock('../features/studio/PreviewPanel', async (load) => {
  const real = await load<typeof import('../features/studio/PreviewPanel')>();
  return { PreviewPanel: (props: Parameters<typeof real.PreviewPanel>[0]) => (renders.preview++, real.PreviewPanel(props)) };
});
vi.mock('../features/studio/ImageStrip', async (load) => {
  const real = await load<typeof import('../features/studio/ImageStrip')>();
  return { ImageStrip: (props: Parameters<typeof real.ImageStrip>[0]) => (renders.strip++, real.ImageStrip(props)) };
});

function renderStudio(handlers: Handlers = {}) {
  window.location.hash = '#/';
  const backend = installBackend(studioHandlers(handlers));
  render(<App />);
  return backend;
}

beforeEach(() => {
  installEventSource();
  localStorage.clear();
  localStorage.setItem('hasAcceptedDisclaimer', 'true');
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  setLocale('en');
  useNotices.setState({ notices: [] });
  useActivity.setState({ jobs: [], activeUpscale: null, generating: false, queueShown: false });
  useConnection.setState({ status: { ...READY, is_reachable: false }, capabilities: {} });
  vi.restoreAllMocks();
});

const prompt = () => screen.getByRole('textbox', { name: 'Prompt' });

describe('the Studio', { timeout: 30_000 }, () => {
  it('sends the panel as a request on Ctrl+Enter, anchors first', async () => {
    const backend = renderStudio();
    await waitFor(() => expect(useConnection.getState().status.is_reachable).toBe(true));
    await screen.findByRole('option', { name: /^flux/ });
    await userEvent.click(screen.getByRole('button', { name: /Add/ }));
    await userEvent.click(await screen.findByRole('button', { name: 'Noir' }));
    await userEvent.selectOptions(screen.getByLabelText('Image Size'), '4');
    await userEvent.click(screen.getByRole('button', { name: 'Flip Resolution' }));
    await userEvent.type(prompt(), 'a cat{Control>}{Enter}{/Control}');
    await waitFor(() => expect(backend.callsOf('QueueGenerateImage')).toHaveLength(1));
    expect(backend.callsOf('QueueGenerateImage')[0]![0]).toMatchObject({
      user_prompt: 'a cat',
      generation_prompt: 'film noir, a cat',
      model: 'flux',
      width: 752,
      height: 1008,
      brand_anchor_name: 'Noir',
      brand_anchor_ids: [1],
      history_id: 0,
      seed: -1,
      parent_id: 0,
    });
    expect(await screen.findByText('Added to queue...')).toBeInTheDocument();
    expect(backend.callsOf('DetectVariables')).toHaveLength(0);
  });

  it('offers only enabled anchors and says when none is left', async () => {
    renderStudio();
    await userEvent.click(await screen.findByRole('button', { name: /Add/ }));
    expect(screen.queryByRole('button', { name: 'Hidden' })).toBeNull();
    await userEvent.click(await screen.findByRole('button', { name: 'Noir' }));
    await userEvent.click(screen.getByRole('button', { name: /Add/ }));
    expect(await screen.findByText('No anchors available')).toBeInTheDocument();
  });

  it('sends nothing while the server is unreachable and says why', async () => {
    const backend = renderStudio({ CheckOllamaConnection: () => ({ ...READY, is_reachable: false, connected: false }) });
    await userEvent.type(prompt(), 'a cat');
    await userEvent.click(screen.getByRole('button', { name: /Generate Image/ }));
    expect((await screen.findAllByText('Cannot reach the server. Please check your connection and try again.')).length).toBeGreaterThan(0);
    expect(backend.callsOf('QueueGenerateImage')).toHaveLength(0);
    expect(screen.getByRole('textbox', { name: 'Prompt' })).toHaveValue('a cat');
  });

  it('turns the generating button into "Configure Batch..." for a prompt with variables', async () => {
    const backend = renderStudio({ DetectVariables: () => [{ name: 'color', type: 'color', original: '$color$', position: 2 }] });
    await userEvent.type(prompt(), 'a $color$ cat');
    expect(await screen.findByRole('button', { name: /Configure Batch/ })).toBeInTheDocument();
    expect(backend.callsOf('DetectVariables').at(-1)).toEqual(['a $color$ cat']);
  });

  it('shows the translate switch only outside English when a translation model is set', async () => {
    renderStudio();
    await screen.findByRole('option', { name: /^flux/ });
    expect(screen.queryByLabelText('Translate to English')).toBeNull();
    act(() => setLocale('de'));
    expect(await screen.findByLabelText('Ins Englische übersetzen')).toBeInTheDocument();
  });

  it('shows markup from the user and the backend as text', async () => {
    renderStudio();
    const markup = '<img src=x onerror="window.hacked=1">';
    await userEvent.click(prompt());
    await userEvent.paste(markup);
    expect(prompt()).toHaveValue(markup);
    act(() => FakeEventSource.instances[0]?.emit('generation_failed', JSON.stringify({ id: 'j', error: markup })));
    const notice = await screen.findByText(new RegExp('Generation Failed'));
    expect(within(notice.closest('.toast') as HTMLElement).queryByRole('img')).toBeNull();
    expect((window as { hacked?: number }).hacked).toBeUndefined();
  });

  it('draws neither the preview nor the strip again while the prompt is typed', async () => {
    renderStudio();
    await screen.findByRole('option', { name: /^flux/ });
    await userEvent.type(prompt(), 'a');
    const before = { ...renders };
    expect(before.preview).toBeGreaterThan(0);
    await userEvent.type(prompt(), 'quiet harbour');
    expect(prompt()).toHaveValue('aquiet harbour');
    expect(renders).toEqual(before);
  });

  it('fills the prompt from a finished analysis', async () => {
    renderStudio();
    await screen.findByRole('option', { name: /^flux/ });
    act(() => FakeEventSource.instances[0]?.emit('analysis_complete', JSON.stringify({ prompt: 'a red fox in snow', history_id: 0 })));
    expect(prompt()).toHaveValue('a red fox in snow');
    expect(await screen.findByText('Image analyzed successfully!')).toBeInTheDocument();
  });
});
