import { describe, expect, it } from 'vitest';
import type { BatchVars, DetectedVariable } from '../../api/types';
import { batchTotal, canRun, presetsFor, recipeChanged, shorten, showsAsList, splitValues, typeNote, workingMap } from './batchRules';

const v = (name: string, type = 'unknown'): DetectedVariable => ({ name, type, original: `$${name}$`, position: 0 });

describe('splitValues', () => {
  it.each([
    ['a|b, c', ['a', 'b, c']],
    ['red, green ,blue', ['red', 'green', 'blue']],
    [' one ', ['one']],
    ['a||b|', ['a', 'b']],
    [' , ,', []],
    ['', []],
    ['x|', ['x']],
  ])('%j gives %j', (text, values) => {
    expect(splitValues(text)).toEqual(values);
  });
});

describe('batchTotal and canRun', () => {
  const two = [v('a'), v('b')];
  it.each<[string, DetectedVariable[], BatchVars, number, boolean]>([
    ['3 and 0 values', two, { a: ['1', '2', '3'], b: [] }, 3, true],
    ['3 and 2 values', two, { a: ['1', '2', '3'], b: ['x', 'y'] }, 6, true],
    ['both empty', two, { a: [], b: [] }, 1, false],
    ['no variables', [], {}, 0, false],
    ['a third variable does not count', [...two, v('c')], { a: ['1', '2'], b: ['x'], c: ['p', 'q'] }, 2, true],
    ['1,000 values', [v('a')], { a: Array.from({ length: 1000 }, (_, i) => String(i)) }, 1000, true],
  ])('%s: total %d', (_, variables, map, total, runnable) => {
    expect(batchTotal(variables, map)).toBe(total);
    expect(canRun(map)).toBe(runnable);
  });
});

describe('workingMap', () => {
  it('holds a list for each variable and none for other names', () => {
    const store = { color: ['red'], gone: ['x'] };
    expect(workingMap([v('color', 'color'), v('mood', 'mood')], store)).toEqual({ color: ['red'], mood: [] });
  });

  it('gives equal lists for equal input, so an unchanged store re-renders nothing', () => {
    const vars = [v('a'), v('b')];
    const store = { a: ['1'] };
    const [x, y] = [workingMap(vars, store), workingMap(vars, store)];
    expect(x.a).toBe(y.a);
    expect(x.b).toBe(y.b);
  });
});

describe('what an editor shows', () => {
  it.each([
    [v('colour', 'color'), 'color'],
    [v('color', 'color'), null],
    [v('thing', 'unknown'), null],
  ])('type note of %j is %j', (variable, note) => {
    expect(typeNote(variable)).toBe(note);
  });

  it.each([
    [['short', 'x'.repeat(40)], false],
    [['short', 'x'.repeat(41)], true],
    [[], false],
  ])('values %j show as a list: %j', (values, list) => {
    expect(showsAsList(values)).toBe(list);
  });

  it.each([
    ['time', ['dawn', 'morning', 'afternoon', 'sunset', 'night']],
    ['season', ['spring', 'summer', 'autumn', 'winter']],
    ['color', []],
  ])('presets of %s', (type, presets) => {
    expect(presetsFor(type)).toEqual(presets);
  });

  it('offers the twelve months in order', () => {
    const months = presetsFor('month');
    expect(months).toHaveLength(12);
    expect([months[0], months[11]]).toEqual(['January', 'December']);
  });
});

describe('recipeChanged', () => {
  const recipe = { id: 7, prompt: 'a $color$ car', vars: { color: ['red', 'blue'] } };
  it.each<[string, string, BatchVars, boolean]>([
    ['the same prompt and values', 'a $color$ car', { color: ['red', 'blue'] }, false],
    ['another prompt', 'a $color$ bike', { color: ['red', 'blue'] }, true],
    ['the values in another order', 'a $color$ car', { color: ['blue', 'red'] }, true],
    ['one value more', 'a $color$ car', { color: ['red', 'blue', 'green'] }, true],
    ['another variable added', 'a $color$ car', { color: ['red', 'blue'], size: [] }, true],
    ['a variable renamed', 'a $color$ car', { colour: ['red', 'blue'] }, true],
  ])('%s: %j', (_, prompt, values, changed) => {
    expect(recipeChanged(recipe, prompt, values)).toBe(changed);
  });
});

describe('shorten', () => {
  it.each([
    ['x'.repeat(60), 'x'.repeat(60)],
    ['x'.repeat(61), `${'x'.repeat(60)}…`],
    // Counted in characters, so a cut never splits a surrogate pair.
    ['😀'.repeat(61), `${'😀'.repeat(60)}…`],
  ])('%s', (text, shown) => {
    expect(shorten(text)).toBe(shown);
  });
});
