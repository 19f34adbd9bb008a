import { describe, expect, it } from 'vitest';
import type { PromptHistoryEntry } from '../../api/types';
import { aJob, anAnchor, anEntry, aRequest, aSize } from '../../test/records';
import {
  actionMode,
  anchorGroups,
  buildRequest,
  composePrompt,
  EMPTY_PANEL,
  entryFromListRow,
  goesToOllama,
  offeredModels,
  offeredSizes,
  panelFromEntry,
  progressJob,
  requestSize,
  settingsDiffer,
  sizeGlyph,
  type PanelSettings,
} from './rules';

const cinematic = anAnchor({ id: 1, name: 'A', prompt: 'cinematic' });
const blank = anAnchor({ id: 2, name: 'B', prompt: '  ' });
const sizes = offeredSizes([aSize({ id: 10, width: 1000, height: 750 }), aSize({ id: 11, width: 1024, height: 1024 })]);

describe('the request the panel builds', () => {
  it.each([
    ['no anchor', [], 'cat', '', 0],
    ['A with a prompt and B without', [1, 2], 'cinematic, cat', 'A, B', 1],
    ['B alone', [2], 'cat', 'B', 2],
    ['an unknown id is skipped', [99, 1], 'cinematic, cat', 'A', 1],
  ])('composes anchors: %s', (_, anchorIds, generation, name, firstId) => {
    const request = buildRequest({ ...EMPTY_PANEL, prompt: 'cat', anchorIds, sizeId: 11 }, [cinematic, blank], sizes, 'm');
    expect(request.generation_prompt).toBe(generation);
    expect(request.brand_anchor_name).toBe(name);
    expect(request.brand_anchor_id).toBe(firstId);
    expect(request.brand_anchor_ids).toEqual(anchorIds);
    expect(request.user_prompt).toBe('cat');
  });

  it.each([
    ['no anchor', [], 'a fox'],
    ['three anchors in the order chosen', ['warm light', 'neon glow', 'film grain'], 'warm light, neon glow, film grain, a fox'],
    ['blank ones left out', [' ', 'neon glow', '', '\t'], 'neon glow, a fox'],
    ['all blank', ['  ', ''], 'a fox'],
  ])('composes the prompt: %s', (_, anchorPrompts, want) => {
    expect(composePrompt(anchorPrompts, 'a fox')).toBe(want);
  });

  it.each([
    ['1000 x 750 flipped', 10, true, 752, 1008],
    ['1000 x 750', 10, false, 1008, 752],
    ['a size that is gone: the first', 42, false, 1008, 752],
    ['never chosen', null, false, 0, 0],
  ])('sizes %s', (_, sizeId, flipped, width, height) => {
    expect(requestSize(sizes, sizeId, flipped)).toEqual({ width, height });
  });

  it('uses 512 x 512 when no size is known at all', () => {
    expect(requestSize([], 3, false)).toEqual({ width: 512, height: 512 });
  });

  it.each([
    ['', '', 0, -1],
    ['25', '42', 25, 42],
    ['abc', 'x', 0, -1],
  ])('reads steps %j and seed %j', (steps, seed, wantSteps, wantSeed) => {
    const request = buildRequest({ ...EMPTY_PANEL, steps, seed }, [], sizes, 'm');
    expect([request.num_inference_steps, request.seed]).toEqual([wantSteps, wantSeed]);
  });
});

describe('models offered', () => {
  const caps = (names: string[]) => names.map((name) => ({ name, is_multimodal: false, families: null }));
  it.each([
    ['capabilities first', caps(['a', 'b']), ['x'], [], ['a', 'b']],
    ['the plain list when capabilities are empty', [], ['x', 'y'], [], ['x', 'y']],
    ['prompt improvers dropped', caps(['a', 'brk-improve-prompt']), [], [], ['a']],
    ['narrowed by enabled models, image API models kept', caps(['a', 'b', 'openai/c']), [], ['b'], ['b', 'openai/c']],
    ['enabled models that match nothing leave all', caps(['a', 'b']), [], ['zzz'], ['a', 'b']],
  ])('%s', (_, capabilities, listed, enabled, expected) => {
    expect(offeredModels(capabilities, listed, enabled)).toEqual(expected);
  });
});

describe('sizes offered', () => {
  it('drops disabled sizes and sorts by width, then height', () => {
    const list = offeredSizes([
      aSize({ id: 1, width: 1024, height: 768 }),
      aSize({ id: 2, width: 512, height: 512, is_enabled: false }),
      aSize({ id: 3, width: 768, height: 1024 }),
      aSize({ id: 4, width: 1024, height: 576 }),
    ]);
    expect(list.map((s) => s.id)).toEqual([3, 4, 1]);
  });

  it.each([
    [512, 512, '■'],
    [1024, 768, '▭'],
    [768, 1024, '▮'],
  ])('%i x %i shows %s', (w, h, glyph) => {
    expect(sizeGlyph(w, h)).toBe(glyph);
  });
});

const entry: PromptHistoryEntry = {
  id: 7,
  parent_id: null,
  prompt: 'a lighthouse',
  model: 'm',
  width: 1024,
  height: 1024,
  brand_anchor_name: '',
  brand_anchor_id: 0,
  timestamp: '',
  image_count: 2,
  last_generated: '',
  tags: ['sea'],
  preview_blurhash: '',
  preview_filename: '',
  num_inference_steps: 0,
  seed: 42,
  folder_id: 1,
  entry_type: 0,
  brand_anchor_ids: [],
  batch_anchors: true,
};
const ctx = { defaultModel: 'm', sizes, anchors: [cinematic, blank] };
const restoreCtx = { models: ['m', 'n'], currentModel: '', defaultModel: 'm', sizes, anchors: [cinematic, blank], flipped: false };

describe('a restored entry with the fixed seed 42', () => {
  const restored = panelFromEntry(entry, restoreCtx, false);
  const modeAfter = (change: Partial<PanelSettings>) => {
    const panel = { ...restored, ...change };
    return actionMode(entry, panel, settingsDiffer(entry, panel, ctx));
  };

  it('fills the panel', () => {
    expect(restored).toMatchObject({ prompt: 'a lighthouse', seed: '42', steps: '', sizeId: 11, model: 'm', tags: ['sea'] });
  });

  it.each([
    ['nothing changed', {}, 'regenerate'],
    ['only the size', { sizeId: 10 }, 'generateSettings'],
    ['only the model', { model: 'n' }, 'generateSettings'],
    ['an empty model standing for the default', { model: '' }, 'regenerate'],
    ['only the seed', { seed: '' }, 'generateSettings'],
    ['only the steps', { steps: '20' }, 'generateSettings'],
    ['only the anchors', { anchorIds: [2] }, 'generateSettings'],
    ['only the anchor mode', { batchAnchors: false }, 'generateSettings'],
    ['only the tags (not a setting)', { tags: [] }, 'regenerate'],
    ['only the negative prompt', { negativePrompt: 'blurry' }, 'generateSettings'],
    ['blanks around no negative prompt', { negativePrompt: '  ' }, 'regenerate'],
    ['the prompt', { prompt: 'a castle' }, 'updateOrNew'],
    ['the prompt and the size', { prompt: 'a castle', sizeId: 10 }, 'updateOrNew'],
  ])('%s offers %s', (_, change, mode) => {
    expect(modeAfter(change)).toBe(mode);
  });

  it('sends seed 42 with the entry id once the request gets it', () => {
    const request = buildRequest({ ...restored, sizeId: 10 }, [], sizes, 'm');
    expect(request.seed).toBe(42);
  });

  it('offers "Generate Image" without an entry', () => {
    expect(actionMode(null, restored, true)).toBe('generateNew');
  });
});

describe('restoring an entry', () => {
  it.each([
    ['the id list', { brand_anchor_ids: [2, 1] }, [2, 1]],
    ['the single id', { brand_anchor_ids: null, brand_anchor_id: 2 }, [2]],
    ['the name', { brand_anchor_ids: null, brand_anchor_name: 'A' }, [1]],
    ['none', { brand_anchor_ids: null }, []],
  ])('takes anchors from %s', (_, change, ids) => {
    expect(panelFromEntry({ ...entry, ...change }, restoreCtx, false).anchorIds).toEqual(ids);
  });

  it.each([
    ['its own size', { width: 1000, height: 750 }, 10, false],
    ['the swapped size, flipped', { width: 750, height: 1000 }, 10, true],
    ['the first size when none fits', { width: 640, height: 480 }, 10, false],
  ])('chooses %s', (_, size, sizeId, flipped) => {
    expect(panelFromEntry({ ...entry, ...size }, restoreCtx, false)).toMatchObject({ sizeId, flipped });
  });

  it.each([
    ['its model', 'n', 'n'],
    ['the first model when its model is not offered', 'gone', 'm'],
    ['the current model when it has none', '', 'm'],
  ])('takes %s', (_, model, expected) => {
    expect(panelFromEntry({ ...entry, model }, restoreCtx, false).model).toBe(expected);
  });

  it('takes its negative prompt, which regenerating sends again; an entry without one gives none', () => {
    const panel = panelFromEntry({ ...entry, negative_prompt: 'text, watermark' }, restoreCtx, false);
    expect(panel.negativePrompt).toBe('text, watermark');
    expect(settingsDiffer({ ...entry, negative_prompt: 'text, watermark' }, panel, ctx)).toBe(false);
    expect(buildRequest(panel, [], sizes, 'm').negative_prompt).toBe('text, watermark');
    expect(panelFromEntry(entry, restoreCtx, false).negativePrompt).toBe('');
    expect(entryFromListRow(anEntry({ id: 9, negative_prompt: 'fog' })).negative_prompt).toBe('fog');
  });

  it('reads a random seed as empty and missing steps as empty', () => {
    expect(panelFromEntry({ ...entry, seed: -1, num_inference_steps: -1 }, restoreCtx, false)).toMatchObject({ seed: '', steps: '' });
  });
});

describe('the anchor add list', () => {
  it('groups enabled, unchosen anchors by group name, "General" for none, sorted by name', () => {
    const anchors = [
      anAnchor({ id: 1, name: 'Noir', group: 'Cinematic' }),
      anAnchor({ id: 2, name: 'Anime', group: '' }),
      anAnchor({ id: 3, name: 'Epic', group: 'Cinematic' }),
      anAnchor({ id: 4, name: 'Hidden', group: 'Cinematic', is_enabled: false }),
      anAnchor({ id: 5, name: 'Chosen', group: 'Abstract' }),
    ];
    expect(anchorGroups(anchors, [5], 'General', 'en').map((g) => [g.group, g.anchors.map((a) => a.name)])).toEqual([
      ['Cinematic', ['Epic', 'Noir']],
      ['General', ['Anime']],
    ]);
  });
});

describe('where a job goes and which one the preview follows', () => {
  it.each([
    ['an Ollama model', 'flux', {}, true],
    ['a model of the image server', 'openai/sd-cpp-local', {}, false],
    ['no model yet', '', {}, false],
    ['an Ollama model while the image server takes every job', 'flux', { enable_image_api: true, image_api_for_all: true }, false],
    ['"every job" set while the image server is off', 'flux', { enable_image_api: false, image_api_for_all: true }, true],
  ])('%s goes to Ollama: %s', (_, model, config, expected) => {
    expect(goesToOllama(model, { enable_image_api: false, image_api_for_all: false, ...config })).toBe(expected);
  });

  it("follows the restored entry's running generation, else the first running one", () => {
    const jobs = [
      aJob({ id: 'p', status: 'pending', params: aRequest({ history_id: 7 }) }),
      aJob({ id: 'a', status: 'running', type: 'analyze' }),
      aJob({ id: 'x', status: 'running', params: aRequest({ history_id: 3 }) }),
      aJob({ id: 'e', status: 'running', params: aRequest({ history_id: 7 }) }),
    ];
    expect(progressJob(jobs, 7)).toBe('e');
    expect(progressJob(jobs, null)).toBe('x');
    expect(progressJob(jobs.slice(0, 2), 7)).toBeNull();
  });
});
