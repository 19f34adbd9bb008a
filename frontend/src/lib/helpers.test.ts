import { describe, expect, it } from 'vitest';
import { formatDuration } from './duration';
import { fileSizeText, relativeTime } from './format';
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

describe('fileSizeText', () => {
  it.each([
    [0, '0 B'],
    [undefined, '0 B'],
    [512, '512 Bytes'],
    [1536, '1.5 KB'],
    [1048576, '1 MB'],
    [1234567, '1.18 MB'],
    [5 * 1024 ** 3, '5 GB'],
    [3 * 1024 ** 4, '3072 GB'],
  ])('%s bytes read %s', (bytes, text) => {
    expect(fileSizeText(bytes)).toBe(text);
  });
});

describe('relativeTime', () => {
  const now = Date.parse('2026-03-05T12:00:00Z');
  const ago = (s: number) => new Date(now - s * 1000).toISOString();
  it.each([
    [30, { kind: 'justNow' }],
    [90, { kind: 'minutes', count: 1 }],
    [59 * 60 + 59, { kind: 'minutes', count: 59 }],
    [2 * 3600, { kind: 'hours', count: 2 }],
    [23 * 3600 + 3599, { kind: 'hours', count: 23 }],
  ])('%s seconds ago is %o', (seconds, expected) => {
    expect(relativeTime(ago(seconds), now)).toEqual(expected);
  });

  it('gives the local date from a day on', () => {
    expect(relativeTime(ago(30 * 3600), now, 'en-US')).toEqual({ kind: 'date', text: new Date(now - 30 * 3600 * 1000).toLocaleDateString('en-US') });
  });
});
