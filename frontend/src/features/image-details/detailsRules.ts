// What the details page derives from an image record.
import type { ImageDetails } from '../../api/types';

/** The file's own name, without the size folder in front. */
export function baseName(file: string): string {
  return file.slice(file.lastIndexOf('/') + 1);
}

/** The extension in capitals ("PNG"); empty when the name has none. */
export function formatOf(file: string): string {
  const name = baseName(file);
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toUpperCase() : '';
}

export { anchorNames } from '../../lib/anchors';

/** "12.3s": whole milliseconds as seconds with one decimal. */
export function generationSeconds(ms: number): string {
  return `${(ms / 1000).toFixed(1)}s`;
}

/** The prompt as generated, else the entry's prompt; empty when neither exists. */
export function shownPrompt(image: Pick<ImageDetails, 'generation_prompt' | 'prompt'>): string {
  return image.generation_prompt || image.prompt || '';
}

/** A template holds "$" and differs from what was generated from it. */
export function showsTemplate(image: Pick<ImageDetails, 'generation_prompt' | 'prompt'>): boolean {
  return image.prompt.includes('$') && image.prompt !== image.generation_prompt;
}
