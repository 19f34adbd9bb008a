import { describe, expect, it } from 'vitest';
import { clampPoint, dataUrlBase64, isRegion, naturalRect, rectBetween, sizeLabel } from './region';

const size = { width: 400, height: 100 };

describe('selection geometry', () => {
  it.each([
    [{ x: 10, y: 20 }, { x: 10, y: 20 }],
    [{ x: -5, y: 150 }, { x: 0, y: 100 }],
    [{ x: 900, y: -1 }, { x: 400, y: 0 }],
  ])('%j is held inside the image at %j', (p, held) => {
    expect(clampPoint(p, size)).toEqual(held);
  });

  it.each([
    [{ x: 10, y: 10 }, { x: 50, y: 30 }],
    [{ x: 50, y: 30 }, { x: 10, y: 10 }],
    [{ x: 50, y: 10 }, { x: 10, y: 30 }],
  ])('a drag from %j to %j spans the same rectangle', (a, b) => {
    expect(rectBetween(a, b)).toEqual({ x: 10, y: 10, width: 40, height: 20 });
  });

  it.each([
    [{ x: 0, y: 0, width: 3, height: 3 }, false],
    [{ x: 0, y: 0, width: 100, height: 4.9 }, false],
    [{ x: 0, y: 0, width: 5, height: 5 }, true],
    [{ x: 0, y: 0, width: 120, height: 80 }, true],
    [null, false],
  ])('%j is a region: %j', (r, region) => {
    expect(isRegion(r)).toBe(region);
  });

  it('labels the rounded display size', () => {
    expect(sizeLabel({ x: 0, y: 0, width: 120.4, height: 79.6 })).toBe('120x80');
  });
});

describe('naturalRect', () => {
  it.each([
    // A 1600 x 400 image shown at 800 x 200: everything doubles.
    [{ x: 100, y: 50, width: 200, height: 100 }, { width: 800, height: 200 }, { width: 1600, height: 400 }, { x: 200, y: 100, width: 400, height: 200 }],
    // Shown at natural size: unchanged.
    [{ x: 3, y: 4, width: 10, height: 20 }, { width: 640, height: 480 }, { width: 640, height: 480 }, { x: 3, y: 4, width: 10, height: 20 }],
    // Fractional display pixels round at the edges.
    [{ x: 10.3, y: 0, width: 33.3, height: 10 }, { width: 300, height: 100 }, { width: 900, height: 300 }, { x: 31, y: 0, width: 100, height: 30 }],
    // Shown larger than natural: a region shrinks but stays at least one pixel.
    [{ x: 0, y: 0, width: 5, height: 5 }, { width: 1000, height: 1000 }, { width: 100, height: 100 }, { x: 0, y: 0, width: 1, height: 1 }],
    // A region at the far edge stays inside the image.
    [{ x: 395, y: 95, width: 5, height: 5 }, { width: 400, height: 100 }, { width: 40, height: 10 }, { x: 39, y: 9, width: 1, height: 1 }],
  ])('%j shown at %j of %j is %j', (r, displayed, natural, expected) => {
    expect(naturalRect(r, displayed, natural)).toEqual(expected);
  });
});

describe('dataUrlBase64', () => {
  it.each([
    ['data:image/png;base64,iVBORw0K', 'iVBORw0K'],
    ['data:image/svg+xml;base64,PHN2,Zz4=', 'PHN2,Zz4='],
    ['iVBORw0K', 'iVBORw0K'],
  ])('%s', (url, data) => {
    expect(dataUrlBase64(url)).toBe(data);
  });
});
