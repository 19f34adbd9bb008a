// Reusing the settings read from an image file: which offered size and model
// they come to, and what the prompt panel takes over. No React here.
import type { ImageSettings, ImageSize } from '../../api/types';
import type { PanelSettings } from './rules';

/** Tool names as people know them. */
export const TOOL_NAMES: Record<Exclude<ImageSettings['tool'], 'none'>, string> = {
  brishka: 'Brishka',
  webui: 'Stable Diffusion web UI',
  comfyui: 'ComfyUI',
  invokeai: 'InvokeAI',
  fooocus: 'Fooocus',
  novelai: 'NovelAI',
  sdcpp: 'stable-diffusion.cpp',
};

/** Whether anything the panel can take over was read. */
export function hasSettings(read: ImageSettings): boolean {
  return read.tool !== 'none' && (read.prompt !== undefined || read.seed !== undefined || read.steps !== undefined || read.width !== undefined);
}

/** How the read size maps to the offered sizes. */
export type SizeChoice =
  | { kind: 'exact'; size: ImageSize; flipped: boolean }
  /** None matches: the closest in shape, then in area (the card offers to add the read size). */
  | { kind: 'nearest'; size: ImageSize; flipped: boolean }
  | { kind: 'none' };

/**
 * The offered size of a width and height: the same pair, or the swapped pair shown
 * flipped; otherwise the one closest in aspect ratio and then in pixel count, in
 * whichever orientation comes closer.
 */
export function sizeChoice(sizes: readonly ImageSize[], width: number, height: number): SizeChoice {
  if (!(width > 0 && height > 0) || sizes.length === 0) return { kind: 'none' };
  const exact = sizes.find((s) => s.width === width && s.height === height);
  if (exact) return { kind: 'exact', size: exact, flipped: false };
  const swapped = sizes.find((s) => s.width === height && s.height === width);
  if (swapped) return { kind: 'exact', size: swapped, flipped: true };
  const distance = (w: number, h: number) => Math.abs(Math.log(w / h / (width / height))) * 4 + Math.abs(Math.log((w * h) / (width * height)));
  let best: { size: ImageSize; flipped: boolean; d: number } | null = null;
  for (const size of sizes) {
    for (const flipped of size.width === size.height ? [false] : [false, true]) {
      const d = flipped ? distance(size.height, size.width) : distance(size.width, size.height);
      if (!best || d < best.d) best = { size, flipped, d };
    }
  }
  return best ? { kind: 'nearest', size: best.size, flipped: best.flipped } : { kind: 'none' };
}

/** A model name without folders and file extension, for matching across tools. */
function bareModel(name: string): string {
  return (name.split(/[\\/]/).at(-1) ?? name).replace(/\.(safetensors|ckpt|gguf|pt|bin)$/i, '').toLowerCase();
}

/** The offered model the read name stands for (same name, or the same bare name), else null. */
export function offeredModel(models: readonly string[], read: string | undefined): string | null {
  if (!read) return null;
  if (models.includes(read)) return read;
  const bare = bareModel(read);
  return models.find((m) => bareModel(m) === bare) ?? null;
}

/** The panel's fields an image fills; the negative prompt is one where the panel has that field. */
export type PanelChange = Partial<PanelSettings> & { negativePrompt?: string };

/**
 * What the prompt panel takes over: the prompt on its own (no anchors) with its
 * negative prompt (empty when the image has none), the seed fixed, the steps, the
 * chosen size and the model when one is offered. Fields the image does not carry
 * keep the panel's value.
 */
export function panelChange(read: ImageSettings, size: { sizeId: number; flipped: boolean } | null, model: string | null): PanelChange {
  const change: PanelChange = {};
  if (read.prompt !== undefined) Object.assign(change, { prompt: read.prompt, anchorIds: [], negativePrompt: read.negative_prompt ?? '' });
  if (read.seed !== undefined && read.seed >= 0) change.seed = String(Math.trunc(read.seed));
  if (read.steps !== undefined && read.steps > 0) change.steps = String(Math.trunc(read.steps));
  if (size) Object.assign(change, size);
  if (model) change.model = model;
  return change;
}

/** The name a size added for an image gets: its width and height. */
export const addedSizeName = (width: number, height: number) => `${width}x${height}`;
