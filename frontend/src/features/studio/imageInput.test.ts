import { describe, expect, it } from 'vitest';
import { fitWithin } from './imageInput';

describe('images are fitted within 1600 x 1600', () => {
  it.each([
    [4000, 1000, 1600, 400],
    [1000, 4000, 400, 1600],
    [800, 600, 800, 600],
    [3200, 3200, 1600, 1600],
    [8000, 8000, 1600, 1600],
    [1601, 1, 1600, 1],
  ])('%i x %i becomes %i x %i', (w, h, width, height) => {
    expect(fitWithin(w, h)).toEqual({ width, height });
  });
});
