import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { createMemoryRouter, RouterProvider } from 'react-router';
import { DialogHost } from '../../shell/DialogHost';
import { Notices } from '../../shell/Notices';
import { SettingsPage } from './SettingsPage';
import type { AppConfig, Config } from '../../api/types';
import { OFFLINE_STATUS, useConnection } from '../../shell/connection';
import { useNotices } from '../../shell/notices';
import { installBackend, type Handlers } from '../../test/backend';
import { installEventSource } from '../../test/eventSource';
import { aConfig, anAnchor, aSize } from '../../test/records';

const messages = () => useNotices.getState().notices.map((n) => n.message);

/**
 * Opens a route with a backend that keeps the configuration it is sent, masking
 * keys as the real one does; `refuseSave` may answer a save with an error text.
 */
function openAt(route: string, handlers: Handlers = {}, config: Partial<Config> = {}, refuseSave: () => string | null = () => null) {
  let stored: Config = aConfig({ ollama_url: 'http://h:1', ...config });
  const backend = installBackend({
    GetVersion: () => '1',
    CheckOllamaConnection: () => ({ connected: false, is_reachable: false, model_found: false, selected_model: '', version: '' }),
    GetConfig: () => stored,
    SaveConfig: (c: AppConfig) => {
      const refusal = refuseSave();
      if (refusal) throw refusal;
      const masked = { ...c };
      for (const k of ['api_key', 'optimization_api_key', 'analysis_api_key', 'image_api_key'] as const) {
        if (masked[k]) masked[k] = '********';
      }
      stored = masked;
      return null;
    },
    ListModels: () => ['m1', 'm2'],
    ListModelsForTask: () => ['qwen3-vl:latest'],
    GetRecommendedModels: () => ({ analysis: 'qwen3-vl:4b', improvement: 'gnokit/improve-prompt', translation: 'translategemma:4b' }),
    GetModelDetails: () => ({ license: '', modelfile: '', parameters: '', template: '', capabilities: [], details: { format: '', family: '', families: null, parameter_size: '', quantization_level: '' } }),
    ...handlers,
  });
  const page = (children: React.ReactNode) => (
    <>
      {children}
      <Notices />
      <DialogHost />
    </>
  );
  router = createMemoryRouter(
    [
      { path: '/', element: page(<h1>Studio</h1>) },
      { path: '/settings', element: page(<SettingsPage />) },
      { path: '/settings/:page', element: page(<SettingsPage />) },
    ],
    { initialEntries: [route] },
  );
  const client = new QueryClient({ defaultOptions: { queries: { staleTime: Infinity, retry: false } } });
  render(
    <QueryClientProvider client={client}>
      <RouterProvider router={router} />
    </QueryClientProvider>,
  );
  return backend;
}

let router: ReturnType<typeof createMemoryRouter>;
const at = () => router.state.location.pathname;

const lazy = { timeout: 3000 };

// Whole pages with many user steps: on a busy machine one test can take longer than the default.
vi.setConfig({ testTimeout: 20000 });

beforeEach(() => {
  localStorage.setItem('hasAcceptedDisclaimer', 'true');
  installEventSource();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  useNotices.setState({ notices: [] });
  vi.restoreAllMocks();
});

describe('the unsaved-changes guard', () => {
  async function editTimeout() {
    const field = await screen.findByLabelText('Generation Timeout (seconds)', {}, lazy);
    await userEvent.clear(field);
    await userEvent.type(field, '900');
    await userEvent.click(screen.getByRole('button', { name: 'Back to Studio' }));
    return screen.findByRole('dialog', { name: 'Unsaved Changes' });
  }

  it('Cancel stays with the edits; Discard leaves without saving', async () => {
    const backend = openAt('/settings/general');
    const dialog = await editTimeout();
    expect(at()).toBe('/settings/general');
    await userEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
    expect(screen.getByLabelText('Generation Timeout (seconds)')).toHaveValue(900);

    await userEvent.click(screen.getByRole('button', { name: 'Settings' }));
    await userEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Discard Changes' }));
    expect(await screen.findByRole('heading', { name: 'Settings' })).toBeInTheDocument();
    expect(backend.callsOf('SaveConfig')).toEqual([]);
  });

  it('Save Changes saves and then leaves; a refused save stays', async () => {
    let refuse = true;
    const backend = openAt('/settings/general', {}, {}, () => (refuse ? 'failed to write config file: disk full' : null));
    await editTimeout();
    await userEvent.click(screen.getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(messages().some((m) => m.startsWith('Failed to save configuration.'))).toBe(true));
    expect(screen.getByRole('heading', { name: 'General Application Settings' })).toBeInTheDocument();

    refuse = false;
    await userEvent.click(screen.getByRole('button', { name: 'Back to Studio' }));
    await userEvent.click(within(await screen.findByRole('dialog')).getByRole('button', { name: 'Save Changes' }));
    await waitFor(() => expect(at()).toBe('/'));
    expect(backend.callsOf('SaveConfig').at(-1)?.[0].generation_timeout).toBe(900);
    expect(messages()).toContain('Configuration saved successfully!');
  });

  it('lets a clean page go without asking, and asks the browser before a reload while dirty', async () => {
    openAt('/settings/general');
    const field = await screen.findByLabelText('Global Parallel Jobs', {}, lazy);
    const unload = () => {
      const e = new Event('beforeunload', { cancelable: true });
      window.dispatchEvent(e);
      return e.defaultPrevented;
    };
    expect(unload()).toBe(false);
    await userEvent.type(field, '2');
    expect(unload()).toBe(true);
  });
});

describe('general page', () => {
  it('refuses numbers out of range with field messages and sends nothing', async () => {
    const backend = openAt('/settings/general');
    const jobs = await screen.findByLabelText('Global Parallel Jobs', {}, lazy);
    await userEvent.clear(jobs);
    await userEvent.type(jobs, '17');
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect(await screen.findByText('Enter a whole number from 1 to 16.')).toBeInTheDocument();
    expect(backend.callsOf('SaveConfig')).toEqual([]);
    await userEvent.clear(jobs);
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.callsOf('SaveConfig')).toHaveLength(1));
    expect(backend.callsOf('SaveConfig')[0]?.[0].max_parallel_jobs).toBe(1);
  });
});

describe('secrets', () => {
  it('shows a stored key only as the mask, and the secret store explanation on failure', async () => {
    const explanation =
      'failed to store api_key: secret store unavailable: no desktop session bus; unlock your keyring, or set BRISHKA_SECRET_STORE=file';
    let fail = true;
    const backend = openAt('/settings/ollama', {}, {}, () => (fail ? explanation : null));
    const key = await screen.findByLabelText('API Key (Optional):', {}, lazy);
    expect(key).toHaveAttribute('type', 'password');
    await userEvent.type(key, 'sk-secret-1');
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(messages().join('\n')).toContain('secret store unavailable'));

    fail = false;
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.callsOf('SaveConfig')).toHaveLength(2));
    await waitFor(() => expect(screen.getByLabelText('API Key (Optional):')).toHaveValue('********'));
    expect(document.body.innerHTML).not.toContain('sk-secret-1');
  });
});

describe('server pages', () => {
  it('the upscale check sets the first model when the configured one is missing, and the page becomes dirty', async () => {
    const backend = openAt(
      '/settings/upscale',
      { CheckUpscaleServer: () => ({ status: 'ok', models: ['a', 'b'], scales: [4] }) },
      { upscale_url: 'http://u:1/api/v1', upscale_model: 'c' },
    );
    const model = await screen.findByLabelText('Upscale Model', {}, lazy);
    // The silent check at opening already found the models, without a notice.
    await waitFor(() => expect(model).toHaveValue('a'));
    expect(messages()).toEqual([]);
    expect(backend.callsOf('CheckUpscaleServer')).toEqual([['http://u:1/api/v1']]);
    await userEvent.click(screen.getByRole('button', { name: 'Back to Studio' }));
    expect(await screen.findByRole('dialog', { name: 'Unsaved Changes' })).toBeInTheDocument();
  });

  it('the image API switch waits for a successful check; a failure gives the button back', async () => {
    let answer: () => string[] = () => {
      throw 'image API request failed: connection refused';
    };
    openAt('/settings/image-api', { CheckImageAPIConnection: () => answer() });
    const enable = await screen.findByLabelText('Enable', {}, lazy);
    expect(enable).toBeDisabled();
    expect(screen.getByText('Verify connection to enable')).toBeInTheDocument();

    const check = screen.getByRole('button', { name: 'Check Connection' });
    await userEvent.click(check);
    expect(messages()).toContain('Please enter the image API URL.');

    const url = screen.getByLabelText('Service URL');
    await userEvent.type(url, 'javascript:alert(1)');
    await userEvent.click(check);
    expect(await screen.findByText(/starts with http:\/\/ or https:\/\//)).toBeInTheDocument();

    await userEvent.clear(url);
    await userEvent.type(url, 'http://img:11435/v1');
    await userEvent.click(check);
    await waitFor(() => expect(messages().some((m) => m.startsWith('Image API connection failed: '))).toBe(true));
    expect(check).toBeEnabled();
    expect(enable).toBeDisabled();

    answer = () => ['openai/flux', 'openai/sd'];
    await userEvent.click(check);
    await waitFor(() => expect(enable).toBeEnabled());
    expect(screen.getByText('openai/flux')).toBeInTheDocument();
  });

  it('the analysis page shows a configured model without tag as the listed ":latest" entry', async () => {
    openAt('/settings/analysis', {}, { image_analysis_model: 'qwen3-vl' });
    const select = await screen.findByLabelText('Image Analysis Model', { selector: 'select' }, lazy);
    await waitFor(() => expect(select).toHaveValue('qwen3-vl:latest'));
    // The correction is no edit: leaving asks nothing.
    await userEvent.click(screen.getByRole('button', { name: 'Back to Studio' }));
    await waitFor(() => expect(at()).toBe('/'));
  });

  it('unticking every model saves an empty list', async () => {
    const backend = openAt('/settings/ollama', {}, { enabled_models: ['m2'] });
    const m2 = await screen.findByRole('checkbox', { name: 'm2' }, lazy);
    expect(m2).toBeChecked();
    await userEvent.click(m2);
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.callsOf('SaveConfig')).toHaveLength(1));
    expect(backend.callsOf('SaveConfig')[0]?.[0].enabled_models).toEqual([]);
  });
});

describe('brand anchors and sizes', () => {
  it('refuses a blank, an overlong or a markup name field by field and sends nothing', async () => {
    const backend = openAt('/settings/anchors', { GetBrandAnchors: () => [anAnchor({ id: 1, name: '<b>bold</b>', group: '' })] });
    expect(await screen.findByText('<b>bold</b>', {}, lazy)).toBeInTheDocument();
    expect(screen.getByText('General')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Add Brand Anchor' }));
    const form = screen.getByRole('heading', { name: 'Add Brand Anchor' }).closest('form') as HTMLElement;
    await userEvent.click(within(form).getByRole('button', { name: 'Add' }));
    expect(await within(form).findByText('Name is required.')).toBeInTheDocument();
    expect(within(form).getByText('Prompt is required.')).toBeInTheDocument();
    fireEvent.change(within(form).getByLabelText('Name'), { target: { value: 'x'.repeat(5000) } });
    await userEvent.type(within(form).getByLabelText('Prompt'), 'a prompt');
    await userEvent.click(within(form).getByRole('button', { name: 'Add' }));
    expect(await within(form).findByText('Use at most 100 characters.')).toBeInTheDocument();
    expect(backend.callsOf('AddBrandAnchor')).toEqual([]);
  });

  it.each([['250'], ['4100'], ['1000'], ['']])('refuses the width %j', async (width) => {
    const backend = openAt('/settings/sizes', { GetImageSizes: () => [aSize({ id: 1, width: 1024, height: 768, name: 'Landscape (4:3)' })] });
    expect(await screen.findByText('1024 x 768', {}, lazy)).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: 'Add Image Size' }));
    await userEvent.type(screen.getByLabelText('Name'), 'Mine');
    const w = screen.getByLabelText('Width');
    await userEvent.clear(w);
    if (width) await userEvent.type(w, width);
    await userEvent.click(screen.getByRole('button', { name: 'Add' }));
    expect(await screen.findByText(/between 256 and 4096 pixels, in steps of 32/)).toBeInTheDocument();
    expect(backend.callsOf('AddImageSize')).toEqual([]);
  });
});

describe('image servers in the settings', () => {
  afterEach(() => useConnection.setState({ status: OFFLINE_STATUS }));

  it('stores the server type and shows what Detect found at the typed address', async () => {
    const backend = openAt('/settings/image-api', {
      CheckImageAPIConnection: () => ['openai/sd-cpp-local'],
      DetectImageServer: () => ({ kind: 'sdcpp', models: ['openai/sd-cpp-local'], detail: 'sd-turbo' }),
    }, { image_api_url: 'http://127.0.0.1:1234', image_api_key: '********' });
    const kind = await screen.findByLabelText('Server type', {}, lazy);
    // A configuration without the key reads as Auto-detect.
    expect(kind).toHaveValue('auto');
    expect(screen.getByText(/sd-server 1234, WebUI-style servers 7860/)).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'Detect' }));
    const found = await screen.findByTestId('detected-server');
    expect(found).toHaveTextContent('Detected: stable-diffusion.cpp (sd-server)');
    expect(found).toHaveTextContent('sd-turbo');
    expect(found).toHaveTextContent('Models: 1');
    expect(backend.callsOf('DetectImageServer')).toEqual([['http://127.0.0.1:1234', '********']]);

    await userEvent.selectOptions(kind, 'webui');
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(backend.callsOf('SaveConfig')).toHaveLength(1));
    expect(backend.callsOf('SaveConfig')[0]?.[0].image_api_kind).toBe('webui');
  });

  it('says why a detection failed, and asks for an address first', async () => {
    const backend = openAt('/settings/image-api', {
      DetectImageServer: () => {
        throw 'failed to reach the image server: connection refused';
      },
    });
    await userEvent.click(await screen.findByRole('button', { name: 'Detect' }, lazy));
    expect(messages()).toContain('Please enter the image API URL.');
    expect(backend.callsOf('DetectImageServer')).toEqual([]);
    await userEvent.type(screen.getByLabelText('Service URL'), 'http://127.0.0.1:7860');
    await userEvent.click(screen.getByRole('button', { name: 'Detect' }));
    await waitFor(() => expect(messages().some((m) => m.startsWith('Detection failed: '))).toBe(true));
    expect(screen.queryByTestId('detected-server')).toBeNull();
  });

  it('explains on the Ollama page that this server no longer makes images, with the way to the image server', async () => {
    openAt('/settings/ollama', {
      CheckOllamaConnection: () => ({ connected: true, is_reachable: true, model_found: true, selected_model: 'm1', version: '0.32.6', image_generation: 'removed' }),
    });
    const notice = await screen.findByTestId('ollama-images-removed', {}, lazy);
    expect(within(notice).getByRole('heading', { name: 'This Ollama server no longer generates images' })).toBeInTheDocument();
    expect(notice).toHaveTextContent('Ollama version: 0.32.6');
    await userEvent.click(within(notice).getByRole('link', { name: 'Set up an image server' }));
    await waitFor(() => expect(at()).toBe('/settings/image-api'));
  });
});
