import { fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { installBackend } from '../../test/backend';
import { anAnchor, anEntry } from '../../test/records';
import { renderView } from '../../test/render';
import { useNotices } from '../../shell/notices';
import { anchorNames, formatOf, generationSeconds, shownPrompt, showsTemplate } from './detailsRules';
import { ImageDetailsPage } from './ImageDetailsPage';

const anchors = [anAnchor({ id: 1, name: 'Noir' }), anAnchor({ id: 2, name: 'Pastel' })];

const image = anEntry({
  id: 7,
  filename: '1024x768/cat_7.png',
  width: 1024,
  height: 768,
  model: 'flux:dev',
  seed: 42,
  is_random_seed: true,
  generation_time_ms: 12345,
  prompt: 'a $animal$ on a roof',
  generation_prompt: 'Noir, a cat on a roof',
  batch_values: { animal: 'cat' },
  batch_values_derived: true,
  brand_anchor_ids: [2, 1],
  tags: ['upscaled', '<b>bold</b>'],
});

describe('details rules', () => {
  it.each([
    ['1024x768/cat.png', 'PNG'],
    ['a.b/img.webp', 'WEBP'],
    ['noext', ''],
  ])('the format of %s is %j', (file, format) => expect(formatOf(file)).toBe(format));

  it.each([
    [{ brand_anchor_ids: [2, 1], brand_anchor_id: 9 }, ['Pastel', 'Noir']],
    [{ brand_anchor_ids: [], brand_anchor_id: 1 }, ['Noir']],
    [{ brand_anchor_ids: null, brand_anchor_id: 0 }, []],
    [{ brand_anchor_ids: [5], brand_anchor_id: 0 }, []],
  ])('anchors of %j are %j', (ids, names) => expect(anchorNames(ids, anchors)).toEqual(names));

  it.each([
    [{ generation_prompt: 'g', prompt: 'p' }, 'g', false],
    [{ generation_prompt: '', prompt: 'p $x$' }, 'p $x$', true],
    [{ generation_prompt: 'p $x$', prompt: 'p $x$' }, 'p $x$', false],
    [{ generation_prompt: '', prompt: '' }, '', false],
  ])('%j shows %j, template %s', (prompts, shown, template) => {
    expect(shownPrompt(prompts)).toBe(shown);
    expect(showsTemplate(prompts)).toBe(template);
  });

  it('writes the generation time in seconds with one decimal', () => {
    expect(generationSeconds(12345)).toBe('12.3s');
    expect(generationSeconds(0)).toBe('0.0s');
  });
});

describe('image details page', () => {
  it('shows every field of the image', async () => {
    installBackend({ GetImageDetails: () => image, GetBrandAnchors: () => anchors });
    renderView(<ImageDetailsPage imageId={7} />);
    expect(await screen.findByText('cat_7.png')).toBeInTheDocument();
    for (const text of ['1024 x 768', 'PNG', 'flux:dev', 'Upscaled Image', 'Pastel', 'Noir', '42', '12.3s', '<b>bold</b>', 'Noir, a cat on a roof', '$animal$', 'cat', 'a $animal$ on a roof']) {
      expect(screen.getAllByText(text).length).toBeGreaterThan(0);
    }
    expect(screen.getByLabelText('Randomize Seed')).toBeInTheDocument();
    expect(screen.getByText(/Derived from template and prompt/)).toBeInTheDocument();
    expect(screen.getByRole('link', { name: /Download/ })).toHaveAttribute('download', 'cat_7.png');
    expect(screen.getByRole('link', { name: /Download/ })).toHaveAttribute('href', '/images/?img=1024x768%2Fcat_7.png');
  });

  it('says when the image file has gone from the disk', async () => {
    installBackend({ GetImageDetails: () => image, GetBrandAnchors: () => anchors });
    renderView(<ImageDetailsPage imageId={7} />);
    fireEvent.error(await screen.findByRole('img', { name: image.prompt }));
    expect(await screen.findByText('The image file is missing from the disk.')).toBeInTheDocument();
  });

  it('shows "Image not found" and a notice when the image cannot be read', async () => {
    installBackend({
      GetImageDetails: () => {
        throw 'failed to get image: no rows';
      },
      GetBrandAnchors: () => anchors,
    });
    renderView(<ImageDetailsPage imageId={99} />);
    expect(await screen.findByText('Image not found')).toBeInTheDocument();
    await waitFor(() => expect(useNotices.getState().notices.at(-1)?.message).toMatch(/^Failed to load the image details/));
  });

  it('deletes after the confirmation and goes to the Studio', async () => {
    const backend = installBackend({ GetImageDetails: () => image, GetBrandAnchors: () => anchors, DeleteSingleImage: () => null });
    renderView(<ImageDetailsPage imageId={7} />);
    await userEvent.click(await screen.findByRole('button', { name: /Delete/ }));
    const dialog = await screen.findByRole('dialog');
    expect(within(dialog).getByText('Are you sure you want to delete this item?')).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Delete' }));
    expect(await screen.findByTestId('route')).toHaveTextContent(/^\/$/);
    expect(backend.callsOf('DeleteSingleImage')).toEqual([[7]]);
    expect(useNotices.getState().notices.at(-1)?.message).toBe('Image deleted successfully!');
  });
});
