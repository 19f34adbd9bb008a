import { describe, expect, it } from 'vitest';
import { addResults, BATCH_FILES, leftText, MAX_FILE_BYTES, planUpload, relativePath, secondsLeft } from './importRules';

const file = (path: string, size = 1000) => ({ name: path.split('/').at(-1) ?? path, size, webkitRelativePath: path });

describe('the upload of a folder', () => {
  it('sends images by their path below the folder and leaves out other files with the reason', () => {
    const { batches, skipped } = planUpload([
      file('shots/sub/b.JPG'),
      file('shots/a.png'),
      file('shots/notes.txt'),
      file('shots/huge.webp', MAX_FILE_BYTES + 1),
      file('shots/sub/deeper/c.webp'),
    ]);
    expect(batches.map((b) => b.map(relativePath))).toEqual([['a.png', 'sub/b.JPG', 'sub/deeper/c.webp']]);
    expect(skipped).toEqual([
      { file: 'huge.webp', reason: 'tooLarge' },
      { file: 'notes.txt', reason: 'notImage' },
    ]);
  });

  it('cuts batches by count and by bytes', () => {
    const many = Array.from({ length: BATCH_FILES + 1 }, (_, i) => file(`f/${String(i).padStart(3, '0')}.png`));
    expect(planUpload(many).batches.map((b) => b.length)).toEqual([BATCH_FILES, 1]);
    const big = [file('f/a.png', 7 * 1024 * 1024), file('f/b.png', 7 * 1024 * 1024), file('f/c.png', 1024)];
    expect(planUpload(big).batches.map((b) => b.map(relativePath))).toEqual([['a.png'], ['b.png', 'c.png']]);
  });

  it('keeps a plain file name as it is', () => {
    expect(relativePath({ name: 'a.png', size: 1, webkitRelativePath: '' })).toBe('a.png');
  });
});

describe('counts and time left', () => {
  it('adds batch results', () => {
    expect(
      addResults({ imported: 2, duplicates: 1, skipped: [{ file: 'x', reason: 'r' }] }, { imported: 3, duplicates: 0, skipped: [] }),
    ).toEqual({ imported: 5, duplicates: 1, skipped: [{ file: 'x', reason: 'r' }] });
  });

  it.each([
    [10_000, 10, 40, 30],
    [10_000, 0, 40, null],
    [10_000, 40, 40, null],
  ])('%i ms for %i of %i leaves %s s', (elapsed, done, total, expected) => {
    expect(secondsLeft(elapsed, done, total)).toBe(expected);
  });

  it.each([
    [42, '42 s'],
    [61, '2 min'],
    [3900, '1 h 5 min'],
  ])('%i s reads %s', (s, text) => {
    expect(leftText(s)).toBe(text);
  });
});
