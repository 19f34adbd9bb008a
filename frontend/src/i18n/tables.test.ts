import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { flatten, TABLES } from '.';

const english = flatten(TABLES.en);
const placeholders = (text: string) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

/** Entries a translation may leave to the English fallback on purpose. */
const DELIBERATE_GAPS: Record<string, string[]> = { de: [], es: [] };

describe.each(['de', 'es'] as const)('the %s table', (locale) => {
  const table = flatten(TABLES[locale]);

  it('has exactly the English keys', () => {
    const expected = Object.keys(english).filter((k) => !DELIBERATE_GAPS[locale]?.includes(k));
    expect(Object.keys(table).sort()).toEqual(expected.sort());
  });

  it('keeps the placeholders of every English text', () => {
    const wrong = Object.keys(table).filter((k) => placeholders(table[k] ?? '').join() !== placeholders(english[k] ?? '').join());
    expect(wrong).toEqual([]);
  });

  it('has no empty text', () => {
    expect(Object.keys(table).filter((k) => (table[k] ?? '').trim() === '')).toEqual([]);
  });
});

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === 'i18n' || name === 'test' ? [] : sourceFiles(path);
    return /\.tsx?$/.test(name) && !/\.test\.tsx?$/.test(name) ? [path] : [];
  });
}

it('knows in English every key that the code translates', () => {
  const root = join(__dirname, '..');
  const used = sourceFiles(root).flatMap((file) =>
    [...readFileSync(file, 'utf8').matchAll(/\bt\(\s*'([^']+)'/g)].map((m) => m[1] ?? ''),
  );
  expect(used.length).toBeGreaterThan(20);
  expect(used.filter((key) => !(key in english))).toEqual([]);
});

/** Keys of one message file: the object's first-level entries. */
function definedKeys(source: string): string[] {
  return [...source.matchAll(/^ {2}(?:'([^']+)'|(\w+)):/gm)].map((m) => m[1] ?? m[2] ?? '');
}

// The files of a language are spread into one table, where a key defined twice
// silently keeps the last text: a second definition is always a mistake.
it.each(['en', 'de', 'es'])('defines each %s key in one place only', (locale) => {
  const dir = join(__dirname, locale);
  const seen = new Map<string, string>();
  const twice: string[] = [];
  for (const file of readdirSync(dir).filter((f) => f.endsWith('.ts') && f !== 'index.ts')) {
    for (const key of definedKeys(readFileSync(join(dir, file), 'utf8'))) {
      const first = seen.get(key);
      if (first) twice.push(`${key} (${first}, ${file})`);
      else seen.set(key, file);
    }
  }
  expect(seen.size).toBeGreaterThan(100);
  expect(twice).toEqual([]);
});
