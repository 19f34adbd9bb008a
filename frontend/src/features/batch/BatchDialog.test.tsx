import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BatchVars, DetectedVariable, PromptHistoryEntry } from '../../api/types';
import { useBatchValues } from '../../shell/batchValues';
import { useDialogs } from '../../shell/dialogs';
import { useNotices } from '../../shell/notices';
import { installBackend, type Handlers } from '../../test/backend';
import { aRequest } from '../../test/records';
import { BatchDialog } from './BatchDialog';

const v = (name: string, type = 'unknown'): DetectedVariable => ({ name, type, original: `$${name}$`, position: 0 });

const PROMPT = 'a $color$ car at $time$';
const request = aRequest({ user_prompt: PROMPT, generation_prompt: `cinematic, ${PROMPT}`, translate: true, model: 'm' });

function entry(over: Partial<PromptHistoryEntry>): PromptHistoryEntry {
  return {
    id: 1,
    parent_id: null,
    prompt: '',
    model: '',
    width: 512,
    height: 512,
    brand_anchor_name: '',
    brand_anchor_id: 0,
    timestamp: '',
    image_count: 0,
    last_generated: '',
    tags: null,
    preview_blurhash: '',
    preview_filename: '',
    num_inference_steps: 0,
    seed: -1,
    folder_id: 1,
    entry_type: 0,
    brand_anchor_ids: null,
    batch_anchors: true,
    ...over,
  };
}

function renderDialog(variables: DetectedVariable[], restoredEntry: PromptHistoryEntry | null = null) {
  const onClose = vi.fn();
  render(
    <QueryClientProvider client={new QueryClient()}>
      <BatchDialog variables={variables} request={request} restoredEntry={restoredEntry} onClose={onClose} />
    </QueryClientProvider>,
  );
  return { onClose };
}

const values = (name: string) => within(screen.getByTestId(`batch-values-${name}`));
const field = (name: string) => screen.getByRole('textbox', { name: new RegExp(`^${name}: `) });
const noticeTexts = () => useNotices.getState().notices.map((n) => `${n.type}: ${n.message}`);

beforeEach(() => {
  useBatchValues.setState({ values: {} });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  useNotices.setState({ notices: [] });
  useDialogs.setState({ request: null });
  vi.restoreAllMocks();
});

// Typing through the user-event layer is slow on a busy machine.
describe('editing values', { timeout: 15000 }, () => {
  it('adds typed values split at "|" and presets, counts them and keeps them page-wide', async () => {
    installBackend({});
    renderDialog([v('color', 'color'), v('time', 'time')]);
    expect(screen.getByText('Batch Generation Config')).toBeInTheDocument();
    expect(values('color').getByText('No values added yet...')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Run Batch/ })).toBeDisabled();

    await userEvent.click(field('color'));
    await userEvent.paste('red|deep blue, navy');
    await userEvent.keyboard('{Enter}');
    expect(field('color')).toHaveValue('');
    await userEvent.click(screen.getByRole('button', { name: 'sunset' }));
    await userEvent.click(screen.getByRole('button', { name: 'night' }));

    expect(values('color').getAllByRole('listitem').map((li) => li.textContent)).toEqual(['red', 'deep blue, navy']);
    expect(values('time').getAllByRole('listitem')).toHaveLength(2);
    expect(screen.getByTestId('batch-total')).toHaveTextContent('Total Prompts: 4');
    expect(screen.getByRole('button', { name: 'Run Batch (4)' })).toBeEnabled();
    expect(screen.getByRole('heading', { name: 'time · 2' })).toBeInTheDocument();
    expect(useBatchValues.getState().values).toEqual({ color: ['red', 'deep blue, navy'], time: ['sunset', 'night'] });
  });

  it('adds a typed value when the field loses focus, and removes a value by its button', async () => {
    installBackend({});
    renderDialog([v('mood', 'mood')]);
    await userEvent.click(field('mood'));
    await userEvent.paste('calm, eerie');
    await userEvent.tab();
    expect(useBatchValues.getState().values.mood).toEqual(['calm', 'eerie']);
    await userEvent.click(values('mood').getByRole('button', { name: 'Remove: calm' }));
    expect(useBatchValues.getState().values.mood).toEqual(['eerie']);
    expect(screen.getByRole('button', { name: 'Run Batch' })).toBeEnabled();
  });

  it('brings back the values kept for a name and edits only the first two variables', () => {
    useBatchValues.setState({ values: { a: ['1', '2'], c: ['kept'] } });
    installBackend({});
    renderDialog([v('a'), v('b'), v('c')]);
    expect(screen.getByText('Only the first 2 variables will be used for batching.')).toBeInTheDocument();
    expect(screen.getAllByRole('heading', { level: 3 }).map((h) => h.textContent)).toEqual(['a · 2', 'b · 0']);
    expect(screen.getByTestId('batch-total')).toHaveTextContent('Total Prompts: 2');
  });

  it('numbers the values once one is longer than 40 characters', () => {
    const long = 'x'.repeat(2000);
    useBatchValues.setState({ values: { scene: ['short', long] } });
    installBackend({});
    renderDialog([v('scene')]);
    const rows = values('scene').getAllByRole('listitem');
    expect(rows.map((r) => r.textContent?.slice(0, 4))).toEqual(['1.sh', '2.xx']);
    expect(within(rows[1]!).getByRole('button', { name: `Remove: ${'x'.repeat(40)}…` })).toBeInTheDocument();
  });

  it('adds a picked colour by name when the picker loses focus, with its swatch', () => {
    installBackend({});
    renderDialog([v('colour', 'color')]);
    const picker = screen.getByLabelText('Select color');
    fireEvent.blur(picker);
    expect(useBatchValues.getState().values.colour).toBeUndefined();
    fireEvent.change(picker, { target: { value: '#8b0000' } });
    fireEvent.blur(picker);
    const chip = values('colour').getByText('Dark Red (color r=139, g=0, b=0)').closest('.batch-chip');
    expect(chip?.querySelector<HTMLElement>('.batch-swatch')?.style.backgroundColor).toBe('rgb(139, 0, 0)');
    expect(screen.getByRole('heading', { name: 'colour (color) · 1' })).toBeInTheDocument();
  });
});

describe('running a batch', { timeout: 15000 }, () => {
  const vars = [v('color', 'color'), v('time', 'time'), v('mood')];
  const confirmed: BatchVars = { color: ['red', 'blue'], time: ['dawn'], mood: ['calm'] };

  async function run(handlers: Handlers, restored: PromptHistoryEntry | null = null, answer?: string | null) {
    useBatchValues.setState({ values: confirmed });
    const backend = installBackend({ GenerateBatchImagesAs: () => ['j1', 'j2', 'j3'], ...handlers });
    const { onClose } = renderDialog(vars, restored);
    await userEvent.click(screen.getByRole('button', { name: 'Run Batch (2)' }));
    expect(onClose).toHaveBeenCalled();
    if (answer !== undefined) {
      await waitFor(() => expect(useDialogs.getState().request).not.toBeNull());
      act(() => useDialogs.getState().answer(answer));
    }
    // Sending ends with a notice, or with nothing when the user backed out.
    await new Promise((done) => setTimeout(done, 20));
    await waitFor(() => expect(noticeTexts().length).toBe(answer === null || answer === 'cancel' ? 0 : 1));
    return backend;
  }

  it.each<[string, Handlers, PromptHistoryEntry | null]>([
    ['without a stored recipe', { FindBatchRecipeForPrompt: () => ({ id: 0, batch_vars: null }) }, null],
    ['when the recipe lookup fails', { FindBatchRecipeForPrompt: () => Promise.reject('database not initialized') }, null],
    ['with a stored recipe of the same values', { FindBatchRecipeForPrompt: () => ({ id: 9, batch_vars: confirmed }) }, null],
    ['from a restored recipe of the same values', {}, entry({ id: 4, prompt: PROMPT, batch_vars: confirmed })],
  ])('%s it sends all lists, untranslated, with no mode and no recipe id, without asking', async (_, handlers, restored) => {
    const backend = await run(handlers, restored);
    expect(useDialogs.getState().request).toBeNull();
    expect(backend.callsOf('GenerateBatchImagesAs')).toEqual([[{ ...request, translate: false }, confirmed, '', 0]]);
    expect(noticeTexts()).toEqual(['success: Started batch of 3 generations']);
    expect(backend.callsOf('FindBatchRecipeForPrompt')).toEqual(restored ? [] : [[PROMPT]]);
  });

  it.each<[string | null, [string, number] | null]>([
    ['update', ['update', 4]],
    ['new', ['new', 0]],
    ['cancel', null],
    [null, null],
  ])('a restored recipe with other values asks first; answer %s sends %j', async (answer, sent) => {
    const backend = await run({}, entry({ id: 4, prompt: PROMPT, batch_vars: { color: ['green'] } }), answer);
    const calls = backend.callsOf('GenerateBatchImagesAs');
    expect(calls.map(([, , mode, id]) => [mode, id])).toEqual(sent ? [sent] : []);
  });

  it('quotes the recipe prompt cut to 60 characters in the question', async () => {
    const longPrompt = `an old ${'very '.repeat(20)}long $color$ prompt`;
    useBatchValues.setState({ values: confirmed });
    installBackend({});
    renderDialog(vars, entry({ id: 4, prompt: longPrompt, batch_vars: { color: ['green'] } }));
    await userEvent.click(screen.getByRole('button', { name: 'Run Batch (2)' }));
    await waitFor(() => expect(useDialogs.getState().request).not.toBeNull());
    const asked = useDialogs.getState().request!;
    expect(asked.title).toBe('Template changed');
    expect(asked.message).toContain(`"${longPrompt.slice(0, 60)}…"`);
    expect(asked.choices.map((c) => [c.id, c.label, c.variant])).toEqual([
      ['cancel', 'Cancel', 'secondary'],
      ['new', 'Save as new template', 'outline-primary'],
      ['update', 'Update template', 'primary'],
    ]);
    act(() => useDialogs.getState().answer(null));
  });

  it('reports a refused batch with the reason', async () => {
    await run({
      FindBatchRecipeForPrompt: () => ({ id: 0, batch_vars: null }),
      GenerateBatchImagesAs: () => Promise.reject('request body too large'),
    });
    expect(noticeTexts()).toEqual(['error: Batch generation failed: An internal server error occurred. request body too large']);
  });
});
