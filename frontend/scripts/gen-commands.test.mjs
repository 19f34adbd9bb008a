import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { generate, validate } from './gen-commands.mjs';

const list = JSON.parse(readFileSync(join(process.cwd(), 'src/api/commands.json'), 'utf8'));

describe('the command list', () => {
  it('is well formed', () => {
    expect(validate(list)).toBeNull();
  });

  it.each([
    ['a duplicate name', [{ name: 'A', args: [], result: 'null' }, { name: 'A', args: [], result: 'null' }], 'duplicate command A'],
    ['an argument without type', [{ name: 'A', args: [['x']], result: 'null' }], 'bad args of A'],
    ['a missing result', [{ name: 'A', args: [] }], 'bad result of A'],
    ['pending set to false', [{ name: 'A', args: [], result: 'null', pending: false }], 'pending of A must be true or absent'],
    ['a name the bridge cannot route', [{ name: 'a/b', args: [], result: 'null' }], 'bad name "a/b"'],
  ])('refuses %s', (_, commands, problem) => {
    expect(validate(commands)).toBe(problem);
  });

  it('becomes wrappers that pass every argument in order', () => {
    const text = generate([{ name: 'MoveIt', args: [['ids', 'number[]'], ['folder', 'Folder']], result: 'Job[]' }]);
    expect(text).toContain("import type { Folder, Job } from './types';");
    expect(text).toContain(
      "export const MoveIt = (ids: number[], folder: Folder, options?: CallOptions): Promise<Job[]> =>\n  call<Job[]>('MoveIt', [ids, folder], options);",
    );
    expect(text).toContain('  MoveIt: { args: [ids: number[], folder: Folder]; result: Job[] };');
  });
});
