// The batch dialog's rules, free of React: how typed text becomes values, which
// lists the dialog works on, what the total is and when a stored recipe no
// longer matches what is about to be sent.
import type { BatchVars, DetectedVariable } from '../../api/types';

/** Only this many variables get an editor and count towards the total. */
export const EDITED_VARIABLES = 2;

/** Values longer than this switch an editor from chips to a numbered list. */
export const CHIP_MAX_LENGTH = 40;

/** Longest recipe prompt quoted in the "Template changed" question. */
export const RECIPE_NAME_MAX = 60;

/**
 * The values in a typed text: split at "|" when there is one (commas then stay
 * inside the values), else at ","; trimmed, empty parts dropped.
 */
export function splitValues(text: string): string[] {
  const separator = text.includes('|') ? '|' : ',';
  return text
    .split(separator)
    .map((part) => part.trim())
    .filter((part) => part !== '');
}

// One shared empty list, so that a map built twice from the same store compares
// equal item by item (the dialog re-renders only when a list really changed).
const NO_VALUES: string[] = [];

/** One list per detected variable, from the page-wide store (empty when it has none). */
export function workingMap(variables: readonly DetectedVariable[], store: BatchVars): BatchVars {
  const map: BatchVars = {};
  for (const v of variables) map[v.name] = store[v.name] ?? NO_VALUES;
  return map;
}

/**
 * The number of prompts: the product over the first two variables of their
 * list lengths, an empty list counting as 1; 0 without variables.
 */
export function batchTotal(variables: readonly DetectedVariable[], map: BatchVars): number {
  if (variables.length === 0) return 0;
  return variables
    .slice(0, EDITED_VARIABLES)
    .reduce((product, v) => product * Math.max(1, map[v.name]?.length ?? 0), 1);
}

/** A batch can run once any list holds a value. */
export function canRun(map: BatchVars): boolean {
  return Object.values(map).some((list) => list.length > 0);
}

/** The bracketed type beside a name: shown when it says more than the name. */
export function typeNote(variable: DetectedVariable): string | null {
  return variable.type !== variable.name && variable.type !== 'unknown' ? variable.type : null;
}

export function showsAsList(values: readonly string[]): boolean {
  return values.some((v) => v.length > CHIP_MAX_LENGTH);
}

const MONTHS = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];

const PRESETS: Record<string, readonly string[]> = {
  time: ['dawn', 'morning', 'afternoon', 'sunset', 'night'],
  season: ['spring', 'summer', 'autumn', 'winter'],
  month: MONTHS,
};

/** Ready values for a variable type; empty for types without any. */
export function presetsFor(type: string): readonly string[] {
  return PRESETS[type] ?? [];
}

/** The stored batch recipe that a batch is compared with. */
export interface Recipe {
  id: number;
  prompt: string;
  vars: BatchVars;
}

/** Same names, and for each name the same values in the same order. */
export function sameBatchVars(a: BatchVars, b: BatchVars): boolean {
  const names = Object.keys(a);
  if (names.length !== Object.keys(b).length) return false;
  return names.every((name) => {
    const x = a[name] ?? [];
    const y = b[name];
    return y !== undefined && x.length === y.length && x.every((v, i) => v === y[i]);
  });
}

/** Whether sending would leave the recipe behind: another prompt or other values. */
export function recipeChanged(recipe: Recipe, prompt: string, values: BatchVars): boolean {
  return recipe.prompt !== prompt || !sameBatchVars(recipe.vars, values);
}

/** At most `max` characters, then "…"; a recipe prompt is quoted this way in the question. */
export function shorten(text: string, max: number = RECIPE_NAME_MAX): string {
  const chars = [...text];
  return chars.length > max ? `${chars.slice(0, max).join('')}…` : text;
}
