/** The shape of a size as one character: "■" square, "▭" wider, "▮" taller. */
export function sizeGlyph(width: number, height: number): string {
  if (width === height) return '■';
  return width > height ? '▭' : '▮';
}
