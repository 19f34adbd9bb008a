import { describe, expect, it } from 'vitest';
import { anImage } from '../../test/records';
import { formatOf, itemSource, stripItems, suggestedFileName } from './previewItems';

describe('the strip', () => {
  const images = [anImage({ id: 5, blurhash: '' }), anImage({ id: 6, blurhash: 'LKO2?U%2Tw=w]~RBVZRi};RPxuwH' })];

  it('puts the new-settings placeholder first and the pending ones last, with the first BlurHash', () => {
    const items = stripItems(images, true, 2, 9);
    expect(items.map((i) => i.id)).toEqual([-1, 5, 6, -2, -3]);
    expect(items.filter((i) => i.placeholder).every((i) => i.blurhash === images[1]!.blurhash && i.prompt_history_id === 9)).toBe(true);
  });

  it('shows only the images without flag and jobs', () => {
    expect(stripItems(images, false, 0, 9).map((i) => i.id)).toEqual([5, 6]);
  });
});

describe('image texts', () => {
  it.each([
    ['1024x1024/a.png', '1024x1024_a.png'],
    ['a\\b/c.webp', 'a_b_c.webp'],
    ['', 'image.png'],
  ])('suggests %j as %j', (name, suggested) => {
    expect(suggestedFileName(name)).toBe(suggested);
  });

  it.each([
    ['x/a.png', 'PNG'],
    ['a.b.webp', 'WEBP'],
    ['noext', ''],
  ])('reads the format of %j as %j', (name, format) => {
    expect(formatOf(name)).toBe(format);
  });

  it('loads from the URL, else from the bytes', () => {
    expect(itemSource({ image_url: '/images/a.png', base64: 'QQ==' })).toBe('/images/a.png');
    expect(itemSource({ image_url: '', base64: 'QQ==' })).toBe('data:image/png;base64,QQ==');
    expect(itemSource({ image_url: '' })).toBe('');
  });
});
