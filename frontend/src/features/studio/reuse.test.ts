import { describe, expect, it } from 'vitest';
import type { ImageSize } from '../../api/types';
import { hasSettings, offeredModel, panelChange, sizeChoice } from './reuse';

const size = (id: number, width: number, height: number): ImageSize => ({ id, name: `s${id}`, width, height, is_enabled: true });
const SIZES = [size(1, 512, 512), size(2, 768, 1024), size(3, 1024, 1024), size(4, 1344, 768)];

describe('the offered size of a read size', () => {
  it.each([
    [1024, 1024, 'exact', 3, false],
    [1024, 768, 'exact', 2, true],
    [768, 1344, 'exact', 4, true],
    // 832 x 1216 is tall like 768 x 1024, not like the square ones
    [832, 1216, 'nearest', 2, false],
    // 1536 x 640 is wide: the wide preset
    [1536, 640, 'nearest', 4, false],
    // 600 x 600 is square and nearer 512 than 1024 in area
    [600, 600, 'nearest', 1, false],
    // tall and narrow: the wide preset turned
    [640, 1536, 'nearest', 4, true],
  ])('%i x %i is %s size %i (flipped %s)', (w, h, kind, id, flipped) => {
    expect(sizeChoice(SIZES, w, h)).toEqual({ kind, size: SIZES.find((s) => s.id === id), flipped });
  });

  it('has none without sizes or without a size', () => {
    expect(sizeChoice([], 512, 512)).toEqual({ kind: 'none' });
    expect(sizeChoice(SIZES, 0, 512)).toEqual({ kind: 'none' });
  });
});

describe('the offered model of a read name', () => {
  const models = ['flux:dev', 'sd_xl_base_1.0', 'x/z-image-turbo:latest'];
  it.each([
    ['flux:dev', 'flux:dev'],
    ['models/checkpoints/sd_xl_base_1.0.safetensors', 'sd_xl_base_1.0'],
    ['SD_XL_BASE_1.0.ckpt', 'sd_xl_base_1.0'],
    ['dreamshaper_8', null],
    [undefined, null],
  ])('%s is %s', (read, expected) => {
    expect(offeredModel(models, read)).toBe(expected);
  });
});

describe('what the panel takes over', () => {
  it('takes prompt without anchors, a fixed seed, steps, size and model', () => {
    expect(panelChange({ tool: 'webui', prompt: 'a "cat"\non a roof', seed: 4294967295, steps: 30 }, { sizeId: 2, flipped: true }, 'flux:dev')).toEqual({
      prompt: 'a "cat"\non a roof',
      anchorIds: [],
      negativePrompt: '',
      seed: '4294967295',
      steps: '30',
      sizeId: 2,
      flipped: true,
      model: 'flux:dev',
    });
  });

  it('takes the negative prompt with the prompt', () => {
    expect(panelChange({ tool: 'comfyui', prompt: 'p', negative_prompt: 'blurry' }, null, null)).toEqual({ prompt: 'p', anchorIds: [], negativePrompt: 'blurry' });
  });

  it('leaves what the image lacks, and a random seed or no steps, as they are', () => {
    expect(panelChange({ tool: 'comfyui', seed: -1, steps: 0 }, null, null)).toEqual({});
  });

  it.each([
    [{ tool: 'none' as const }, false],
    [{ tool: 'comfyui' as const, model: 'x' }, false],
    [{ tool: 'comfyui' as const, prompt: '' }, true],
    [{ tool: 'novelai' as const, seed: 1 }, true],
  ])('%j has settings: %s', (read, expected) => {
    expect(hasSettings(read)).toBe(expected);
  });
});
