import { describe, expect, it } from 'vitest';
import { anEntry } from '../../test/records';
import { comparedPrompts, settingRows, sliderAfterKey, zoomAt } from './compareRules';
import { wordDiff } from './wordDiff';

describe('the word diff of two prompts', () => {
  it.each([
    ['a cat on a roof', 'a cat on a roof', 'a cat on a roof', ''],
    ['a cat on a roof', 'a black cat on a red roof', 'a +black cat on a +red roof', ''],
    ['a cat, on a roof, night', 'a dog on a roof', 'a -cat +dog on a roof -night', ''],
    ['', 'sunrise', '+sunrise', ''],
    ['Cat', 'cat', '-Cat +cat', 'case counts'],
    ['line one\nline "two"', 'line "two"\nline three', 'line -one -line "two" +line +three', 'newlines and quotes'],
  ])('%j -> %j', (before, after, expected) => {
    const text = wordDiff(before, after)
      .map((c) => (c.kind === 'same' ? c.word : `${c.kind === 'added' ? '+' : '-'}${c.word}`))
      .join(' ');
    expect(text).toBe(expected);
  });

  it('keeps a long prompt to its first words', () => {
    const long = Array.from({ length: 3000 }, (_, i) => `w${i}`).join(' ');
    expect(wordDiff(long, long)).toHaveLength(1500);
  });
});

describe('the settings table', () => {
  const anchors = [
    { id: 1, name: 'Noir', prompt: '', group: '', is_favorite: false, is_enabled: true },
    { id: 2, name: 'Pastel', prompt: '', group: '', is_favorite: false, is_enabled: true },
  ];
  const a = anEntry({ id: 1, seed: 7, num_inference_steps: 9, width: 1024, height: 768, model: 'flux:dev', brand_anchor_ids: [1], batch_values: { animal: 'cat' } });
  const b = anEntry({ id: 2, seed: 7, num_inference_steps: 0, width: 768, height: 1024, model: 'flux:dev', brand_anchor_ids: [1, 2], batch_values: { animal: 'dog', time: 'night' } });

  it('lists each setting with both values and marks the differences', () => {
    expect(settingRows(a, b, anchors).map((r) => [r.key, r.a, r.b, r.differs])).toEqual([
      ['seed', '7', '7', false],
      ['steps', '9', '', true],
      ['size', '1024 x 768', '768 x 1024', true],
      ['model', 'flux:dev', 'flux:dev', false],
      ['anchors', 'Noir', 'Noir, Pastel', true],
      ['batch:animal', 'cat', 'dog', true],
      ['batch:time', '', 'night', true],
    ]);
  });

  it('compares negative prompts only when either image has one', () => {
    expect(comparedPrompts(a, b).negative).toBeNull();
    expect(comparedPrompts({ ...a, negative_prompt: 'blurry' }, b).negative).toEqual(['blurry', '']);
  });
});

describe('the wipe slider and the shared zoom', () => {
  it.each([
    [50, 'ArrowLeft', false, 45],
    [50, 'ArrowRight', true, 51],
    [2, 'ArrowLeft', false, 0],
    [98, 'ArrowUp', false, 100],
    [40, 'Home', false, 0],
    [40, 'End', false, 100],
    [40, 'a', false, null],
  ])('%i after %s (shift %s) is %s', (at, key, shift, expected) => {
    expect(sliderAfterKey(at, key, shift)).toBe(expected);
  });

  it('zooms about the pointer and back to the whole image', () => {
    expect(zoomAt({ scale: 1, x: 0, y: 0 }, 2, 100, 50)).toEqual({ scale: 2, x: -100, y: -50 });
    expect(zoomAt({ scale: 2, x: -100, y: -50 }, 0.25, 0, 0)).toEqual({ scale: 1, x: 0, y: 0 });
    expect(zoomAt({ scale: 8, x: 0, y: 0 }, 2, 10, 10).scale).toBe(8);
  });
});
