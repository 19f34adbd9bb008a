// Region selection on a shown image, free of the DOM: points are in display
// pixels relative to the image's top-left corner.

export interface Point {
  x: number;
  y: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface Rect extends Point, Size {}

/** A selection narrower or lower than this (display pixels) is no selection: a click resets. */
export const MIN_REGION = 5;

/** The point moved onto the image when it lies outside. */
export function clampPoint(p: Point, size: Size): Point {
  return {
    x: Math.min(Math.max(p.x, 0), size.width),
    y: Math.min(Math.max(p.y, 0), size.height),
  };
}

/** The rectangle spanned by two corners, whichever way the drag went. */
export function rectBetween(a: Point, b: Point): Rect {
  return { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), width: Math.abs(a.x - b.x), height: Math.abs(a.y - b.y) };
}

export function isRegion(r: Rect | null | undefined): r is Rect {
  return !!r && r.width >= MIN_REGION && r.height >= MIN_REGION;
}

/** "120x80": the selection's rounded size in display pixels. */
export function sizeLabel(r: Rect): string {
  return `${Math.round(r.width)}x${Math.round(r.height)}`;
}

/**
 * The selection in the image's own pixels: scaled by natural over displayed
 * size, edges rounded, kept inside the image and at least one pixel wide and high.
 */
export function naturalRect(r: Rect, displayed: Size, natural: Size): Rect {
  const sx = natural.width / displayed.width;
  const sy = natural.height / displayed.height;
  const edge = (v: number, scale: number, max: number) => Math.min(Math.max(Math.round(v * scale), 0), max);
  const left = Math.min(edge(r.x, sx, natural.width), natural.width - 1);
  const top = Math.min(edge(r.y, sy, natural.height), natural.height - 1);
  const right = edge(r.x + r.width, sx, natural.width);
  const bottom = edge(r.y + r.height, sy, natural.height);
  return { x: left, y: top, width: Math.max(1, right - left), height: Math.max(1, bottom - top) };
}

/** The base64 part of a data URL (after the first ","); the text itself when it has no ",". */
export function dataUrlBase64(dataUrl: string): string {
  const comma = dataUrl.indexOf(',');
  return comma < 0 ? dataUrl : dataUrl.slice(comma + 1);
}
