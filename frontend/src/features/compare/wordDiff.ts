// The words of one prompt against another: which stayed, which were added and
// which removed, in reading order. Words are compared as written (case kept);
// commas and blanks only separate them.

export type WordChange = { word: string; kind: 'same' | 'added' | 'removed' };

/** Longer prompts are compared by their first words only, to keep the table in step with the keys. */
export const MAX_WORDS = 1500;

export function promptWords(text: string): string[] {
  return (text.match(/[^\s,]+/g) ?? []).slice(0, MAX_WORDS);
}

/**
 * The changes that turn the words of `before` into those of `after`, by the longest
 * common run of words: removed words come before the added ones that take their place.
 */
export function wordDiff(before: string, after: string): WordChange[] {
  const a = promptWords(before);
  const b = promptWords(after);
  // lengths[i][j]: the longest common run of a[i..] and b[j..], kept as one flat array.
  const width = b.length + 1;
  const lengths = new Uint16Array((a.length + 1) * width);
  for (let i = a.length - 1; i >= 0; i--) {
    for (let j = b.length - 1; j >= 0; j--) {
      lengths[i * width + j] = a[i] === b[j] ? (lengths[(i + 1) * width + j + 1] ?? 0) + 1 : Math.max(lengths[(i + 1) * width + j] ?? 0, lengths[i * width + j + 1] ?? 0);
    }
  }
  const out: WordChange[] = [];
  let i = 0;
  let j = 0;
  while (i < a.length && j < b.length) {
    if (a[i] === b[j]) {
      out.push({ word: a[i]!, kind: 'same' });
      i++;
      j++;
    } else if ((lengths[(i + 1) * width + j] ?? 0) >= (lengths[i * width + j + 1] ?? 0)) {
      out.push({ word: a[i++]!, kind: 'removed' });
    } else {
      out.push({ word: b[j++]!, kind: 'added' });
    }
  }
  while (i < a.length) out.push({ word: a[i++]!, kind: 'removed' });
  while (j < b.length) out.push({ word: b[j++]!, kind: 'added' });
  return out;
}
