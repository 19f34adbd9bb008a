import { describe, expect, it } from 'vitest';
import { colorValue, colorWords, NAMED_COLORS, parseHexColor, swatchColor } from './colorNames';

describe('the named colour table', () => {
  it('holds the 148 CSS named colours in alphabetical order', () => {
    const names = NAMED_COLORS.map((c) => c.name);
    expect(names).toHaveLength(148);
    expect([...names].sort()).toEqual(names);
    expect(NAMED_COLORS.find((c) => c.name === 'rebeccapurple')).toEqual({ name: 'rebeccapurple', r: 102, g: 51, b: 153 });
  });
});

describe('colorValue', () => {
  it.each([
    ['#8b0000', 'Dark Red (color r=139, g=0, b=0)'],
    ['#00ffff', 'Aqua (color r=0, g=255, b=255)'], // aqua and cyan are equal: the earlier wins
    ['#0ff', 'Aqua (color r=0, g=255, b=255)'],
    ['#ff00ff', 'Fuchsia (color r=255, g=0, b=255)'],
    ['#808080', 'Gray (color r=128, g=128, b=128)'],
    ['#3cb372', 'Medium Sea Green (color r=60, g=179, b=114)'], // nearest, not exact
    ['#010101', 'Black (color r=1, g=1, b=1)'],
    ['#FAFAD2', 'Light Goldenrodyellow (color r=250, g=250, b=210)'],
    ['red', null],
    ['#12345', null],
  ])('%s is %j', (hex, value) => {
    expect(colorValue(hex)).toBe(value);
  });
});

describe('colorWords', () => {
  it.each([
    ['darkslategray', 'Dark Slate Gray'],
    ['antiquewhite', 'Antique White'],
    ['whitesmoke', 'White Smoke'],
    ['mediumspringgreen', 'Medium Spring Green'],
    ['lavender', 'Lavender'],
    ['navajowhite', 'Navajo White'],
    ['seashell', 'Sea Shell'],
    ['tomato', 'Tomato'],
  ])('%s reads %s', (name, words) => {
    expect(colorWords(name)).toBe(words);
  });
});

describe('parseHexColor', () => {
  it.each([
    ['#A0b1C2', { r: 160, g: 177, b: 194 }],
    ['fff', { r: 255, g: 255, b: 255 }],
    [' #000000 ', { r: 0, g: 0, b: 0 }],
    ['#ggg', null],
    ['#1234', null],
    ['', null],
  ])('%j', (text, rgb) => {
    expect(parseHexColor(text)).toEqual(rgb);
  });
});

describe('swatchColor', () => {
  it.each([
    ['Dark Red (color r=139, g=0, b=0)', 'rgb(139, 0, 0)'],
    ['my own (color r=1, g=2, b=3) tone', 'rgb(1, 2, 3)'],
    ['Odd (color r=999, g=0, b=0)', 'rgb(255, 0, 0)'],
    ['red', 'red'],
    [' #f80 ', '#f80'],
    ['Dark Red (color r=139)', 'Dark Red (color r=139)'],
  ])('%j paints %j', (value, css) => {
    expect(swatchColor(value)).toBe(css);
  });
});
