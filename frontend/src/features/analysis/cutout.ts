import { dataUrlBase64, type Rect } from './region';

/**
 * A region of a loaded image, at the image's own resolution, as base64 PNG
 * without the data-URL prefix. Throws when the page cannot draw (no 2D canvas).
 */
export function cutOut(image: HTMLImageElement, r: Rect): string {
  const canvas = document.createElement('canvas');
  canvas.width = r.width;
  canvas.height = r.height;
  const g = canvas.getContext('2d');
  if (!g) throw new Error('no 2D canvas to cut the region out');
  g.drawImage(image, r.x, r.y, r.width, r.height, 0, 0, r.width, r.height);
  return dataUrlBase64(canvas.toDataURL('image/png'));
}
