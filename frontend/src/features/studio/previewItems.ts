// The items of the preview's strip: the entry's images between a placeholder
// for new settings (first) and one pulsing placeholder per job still queued
// for the entry (last). Placeholders have negative ids and never reach the backend.
import type { GeneratedImage } from '../../api/types';

export interface PreviewItem {
  id: number;
  filename: string;
  image_url: string;
  base64?: string;
  blurhash: string;
  width: number;
  height: number;
  created_at?: string;
  file_size?: number;
  upscale_scale?: number;
  prompt_history_id: number;
  placeholder?: 'newSettings' | 'pending';
}

export const NEW_SETTINGS_ID = -1;

export function stripItems(images: readonly GeneratedImage[], newSettings: boolean, pending: number, historyId: number): PreviewItem[] {
  const blurhash = images.find((i) => i.blurhash)?.blurhash ?? '';
  const blank = { filename: '', image_url: '', blurhash, width: 0, height: 0, prompt_history_id: historyId };
  const items: PreviewItem[] = [];
  if (newSettings) items.push({ ...blank, id: NEW_SETTINGS_ID, placeholder: 'newSettings' });
  items.push(...images);
  for (let i = 0; i < pending; i++) items.push({ ...blank, id: -2 - i, placeholder: 'pending' });
  return items;
}

/** The address the image loads from: its URL, else its bytes. */
export function itemSource(item: Pick<PreviewItem, 'image_url' | 'base64'>): string {
  if (item.image_url) return item.image_url;
  return item.base64 ? `data:image/png;base64,${item.base64}` : '';
}

/** The name "Save as" suggests: the file name with every slash made "_". */
export function suggestedFileName(filename: string): string {
  return (filename || 'image.png').replace(/[/\\]/g, '_');
}

/** The file name's extension in capitals: "PNG". */
export function formatOf(filename: string): string {
  const dot = filename.lastIndexOf('.');
  return dot >= 0 ? filename.slice(dot + 1).toUpperCase() : '';
}
