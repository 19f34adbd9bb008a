// Images dropped or pasted into the Studio, drawn anew to fit within 1600 x 1600
// (smaller ones keep their size) and re-encoded in their own type.

export const MAX_SIDE = 1600;

/** The size an image is drawn at: proportions kept, never enlarged. */
export function fitWithin(width: number, height: number, max = MAX_SIDE): { width: number; height: number } {
  const scale = Math.min(1, max / width, max / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

const ENCODABLE = new Set(['image/png', 'image/jpeg', 'image/webp']);

/** A data URL of the image within 1600 x 1600; rejects when the file is no readable image. */
export async function imageFileToDataUrl(file: Blob): Promise<string> {
  const bitmap = await createImageBitmap(file);
  try {
    const { width, height } = fitWithin(bitmap.width, bitmap.height);
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('no 2D canvas');
    ctx.drawImage(bitmap, 0, 0, width, height);
    return canvas.toDataURL(ENCODABLE.has(file.type) ? file.type : 'image/png');
  } finally {
    bitmap.close();
  }
}

/** The first image among clipboard or drop items, or null. */
export function firstImageItem(items: DataTransferItemList | null | undefined): File | null {
  for (const item of Array.from(items ?? [])) {
    if (item.kind === 'file' && item.type.includes('image')) return item.getAsFile();
  }
  return null;
}
