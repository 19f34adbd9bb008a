// BlurHash placeholders decoded once per hash and kept as small PNG data URLs,
// so a list that scrolls or re-renders never decodes the same hash twice.
import { decode, isBlurhashValid } from 'blurhash';

const SIZE = 32;
const MAX_KEPT = 2000;
const cache = new Map<string, string>();

/** A data URL of the hash decoded at 32 x 32, or null for an empty or broken hash. */
export function blurhashDataUrl(hash: string | null | undefined): string | null {
  if (!hash) return null;
  const kept = cache.get(hash);
  if (kept !== undefined) return kept;
  if (!isBlurhashValid(hash).result || typeof document === 'undefined') return null;
  const canvas = document.createElement('canvas');
  canvas.width = SIZE;
  canvas.height = SIZE;
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  const pixels = decode(hash, SIZE, SIZE);
  const image = ctx.createImageData(SIZE, SIZE);
  image.data.set(pixels);
  ctx.putImageData(image, 0, 0);
  const url = canvas.toDataURL('image/png');
  if (cache.size >= MAX_KEPT) cache.delete(cache.keys().next().value as string);
  cache.set(hash, url);
  return url;
}
