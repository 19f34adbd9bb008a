import { describe, expect, it } from 'vitest';
import { formatDuration } from './duration';
import { chooseLocale } from './locale';
import { nextNoticeId } from './noticeIds';
import { imageUrl, thumbnailUrl } from './urls';

describe('thumbnailUrl and imageUrl', () => {
  it.each([
    ['1024x1024/cat.png', '1024x1024%2Fcat.png'],
    ['/home/ann/.brkimg/512x512/a b.webp', '512x512%2Fa%20b.webp'],
    ['/images/512x512/c&d.png', '512x512%2Fc%26d.png'],
    ['C:/pics/.brkimg//images/x.png', 'x.png'],
  ])('%s', (file, encoded) => {
    expect(thumbnailUrl(file, 128, 96)).toBe(`/thumbnail/?img=${encoded}&w=128&h=96`);
    expect(imageUrl(file)).toBe(`/images/?img=${encoded}`);
  });
});

describe('formatDuration', () => {
  it.each([
    [0, '0ms'],
    [999, '999ms'],
    [1000, '1.0s'],
    [12345, '12.3s'],
    [59999, '60.0s'],
    [60000, '1.0min'],
    [3723000, '62.0min'],
  ])('%i ms reads %s', (ms, text) => {
    expect(formatDuration(ms)).toBe(text);
  });
});

describe('chooseLocale', () => {
  it.each([
    [null, 'de-AT', 'de'],
    [null, 'fr-FR', 'en'],
    [null, 'es', 'es'],
    [null, undefined, 'en'],
    ['es', 'de-DE', 'es'],
    ['xx', 'de-DE', 'de'],
  ])('stored %s, browser %s gives %s', (stored, preferred, locale) => {
    expect(chooseLocale(stored, preferred)).toBe(locale);
  });
});

describe('nextNoticeId', () => {
  it('moves past ids still in use so that notices of one millisecond stay apart', () => {
    expect(nextNoticeId(100, [])).toBe(100);
    expect(nextNoticeId(100, [100, 101, 103])).toBe(102);
  });
});
