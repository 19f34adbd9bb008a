import { screen, within } from '@testing-library/react';
import { expect, it } from 'vitest';
import type { PromptHistoryEntry } from '../../api/types';
import { installBackend } from '../../test/backend';
import { anImage } from '../../test/records';
import { renderView } from '../../test/render';
import { HistoryDebugPage } from './HistoryDebugPage';

function entry(id: number, lastGenerated: string, over: Partial<PromptHistoryEntry> = {}): PromptHistoryEntry {
  return {
    id,
    parent_id: null,
    prompt: `prompt ${id}`,
    model: 'flux',
    width: 512,
    height: 768,
    brand_anchor_name: '',
    brand_anchor_id: 0,
    timestamp: '2026-01-01T10:00:00Z',
    image_count: 0,
    last_generated: lastGenerated,
    tags: [],
    preview_blurhash: '',
    preview_filename: '',
    num_inference_steps: 4,
    seed: -1,
    folder_id: 1,
    entry_type: 0,
    brand_anchor_ids: [],
    batch_anchors: false,
    ...over,
  };
}

it('lists entries newest first with their images, and survives an entry whose images cannot be read', async () => {
  installBackend({
    GetPromptHistory: () => [
      entry(1, '2026-01-01T10:00:00Z'),
      entry(2, '2026-01-03T10:00:00Z', { seed: 77, brand_anchor_name: 'Noir', brand_anchor_ids: [3, 4], image_count: 1 }),
      entry(3, '2026-01-02T10:00:00Z'),
    ],
    GetImagesForHistoryID: (id) => {
      if (id === 3) throw 'failed to read images';
      return id === 2 ? [anImage({ id: 20, prompt_history_id: 2, generation_time_ms: 1500, generation_prompt: '' })] : [];
    },
  });
  renderView(<HistoryDebugPage />);
  const rows = await screen.findAllByRole('row');
  const entries = rows.filter((r) => r.classList.contains('debug-entry'));
  expect(entries.map((r) => within(r).getAllByRole('cell')[0]?.textContent)).toEqual(['2', '3', '1']);
  expect(within(entries[0]!).getByText('Noir (3, 4)')).toBeInTheDocument();
  expect(within(entries[0]!).getByText('77')).toBeInTheDocument();
  expect(within(entries[1]!).getByText('Random')).toBeInTheDocument();
  expect(screen.getByText('Images:')).toBeInTheDocument();
  expect(screen.getByText('1500ms')).toBeInTheDocument();
  // The image has neither a generation prompt nor an anchor: "-" for each.
  const imageRow = screen.getByText('1500ms').closest('tr') as HTMLElement;
  expect(within(imageRow).getAllByText('-')).toHaveLength(2);
});

it('says when there is no entry', async () => {
  installBackend({ GetPromptHistory: () => [], GetImagesForHistoryID: () => [] });
  renderView(<HistoryDebugPage />);
  expect(await screen.findByText('No history items found.')).toBeInTheDocument();
});
