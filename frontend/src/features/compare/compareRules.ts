// The settings table of two images: one row per setting with both values and
// whether they differ. The prompts get a word diff of their own (wordDiff.ts).
import type { BrandAnchor, ImageDetails } from '../../api/types';
import type { MessageKey } from '../../i18n';
import { anchorNames } from '../../lib/anchors';

export interface SettingRow {
  /** Stable key of the row; for a batch value "batch:<variable>". */
  key: string;
  /** The row's label: a message key, or a variable name written as "$name$". */
  label: MessageKey | { variable: string };
  a: string;
  b: string;
  differs: boolean;
}

/** The negative prompt where the record carries one (older records do not). */
const negativeOf = (image: ImageDetails) => image.negative_prompt ?? '';

const steps = (n: number) => (n > 0 ? String(n) : '');

function row(key: string, label: SettingRow['label'], a: string, b: string): SettingRow {
  return { key, label, a, b, differs: a !== b };
}

/** The rows below the prompts: seed, steps, size, model, anchors, then every batch value of either image. */
export function settingRows(a: ImageDetails, b: ImageDetails, anchors: readonly BrandAnchor[]): SettingRow[] {
  const rows = [
    row('seed', 'seedLabel', String(a.seed), String(b.seed)),
    row('steps', 'stepsLabel', steps(a.num_inference_steps), steps(b.num_inference_steps)),
    row('size', 'imageSizeLabel', `${a.width} x ${a.height}`, `${b.width} x ${b.height}`),
    row('model', 'modelLabel', a.model, b.model),
    row('anchors', 'brandAnchorLabel', anchorNames(a, anchors).join(', '), anchorNames(b, anchors).join(', ')),
  ];
  const valuesA = a.batch_values ?? {};
  const valuesB = b.batch_values ?? {};
  const variables = [...new Set([...Object.keys(valuesA), ...Object.keys(valuesB)])].sort();
  for (const name of variables) rows.push(row(`batch:${name}`, { variable: name }, valuesA[name] ?? '', valuesB[name] ?? ''));
  return rows;
}

/** The prompts to compare: the user's prompt of each, and the negative prompts when either has one. */
export function comparedPrompts(a: ImageDetails, b: ImageDetails): { prompt: [string, string]; negative: [string, string] | null } {
  const negA = negativeOf(a);
  const negB = negativeOf(b);
  return {
    prompt: [a.prompt || a.generation_prompt, b.prompt || b.generation_prompt],
    negative: negA || negB ? [negA, negB] : null,
  };
}

/** The wipe position after a key: arrows move by 5 (1 with Shift), Home and End go to the edges; null for other keys. */
export function sliderAfterKey(position: number, key: string, shift: boolean): number | null {
  const step = shift ? 1 : 5;
  const moved: Record<string, number> = { ArrowLeft: position - step, ArrowDown: position - step, ArrowRight: position + step, ArrowUp: position + step, Home: 0, End: 100 };
  const next = moved[key];
  return next === undefined ? null : Math.min(100, Math.max(0, next));
}

/** Zoom within 1x..8x, keeping the point under the pointer (relative to the pane centre) in place. */
export function zoomAt(view: { scale: number; x: number; y: number }, factor: number, px: number, py: number) {
  const scale = Math.min(8, Math.max(1, view.scale * factor));
  const k = scale / view.scale;
  if (scale === 1) return { scale, x: 0, y: 0 };
  return { scale, x: px - (px - view.x) * k, y: py - (py - view.y) * k };
}
