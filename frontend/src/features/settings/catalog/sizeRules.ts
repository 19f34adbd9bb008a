// What an image size preset may be, and how its shape is drawn.
import type { ImageSize } from '../../../api/types';

export const SIZE_MIN = 256;
export const SIZE_MAX = 4096;
export const SIZE_STEP = 32;

/** A side the generators accept: a whole number from 256 to 4096 on the 32 step from 256. */
export function isValidSide(value: string | number): boolean {
  const s = String(value).trim();
  if (s === '') return false;
  const n = Number(s);
  return Number.isInteger(n) && n >= SIZE_MIN && n <= SIZE_MAX && (n - SIZE_MIN) % SIZE_STEP === 0;
}

// The Studio's size select draws the same glyphs.
export { sizeGlyph as shapeGlyph } from '../../../lib/sizeGlyph';

/** By width, then height. */
export function sortSizes(sizes: readonly ImageSize[]): ImageSize[] {
  return [...sizes].sort((a, b) => a.width - b.width || a.height - b.height);
}

/** The names of the built-in presets, which the message tables translate. */
export const DEFAULT_SIZE_NAMES = [
  'Square (1:1)',
  'Portrait (3:4)',
  'Landscape (4:3)',
  'Instagram Portrait (4:5)',
  'Instagram Landscape (1.91:1)',
  'Facebook Cover (16:9)',
  'Twitter Post (16:9)',
  'A4 Portrait (1.414:1)',
  'A4 Landscape',
  'WQHD (16:9)',
] as const;

export function isDefaultSizeName(name: string): name is (typeof DEFAULT_SIZE_NAMES)[number] {
  return (DEFAULT_SIZE_NAMES as readonly string[]).includes(name);
}
