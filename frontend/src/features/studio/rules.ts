// The prompt panel's rules without React: which models and sizes it offers, the
// request it builds, how a history entry fills it, and whether its settings
// differ from the restored entry.
import type { BrandAnchor, Config, GenerationParams, ImageDetails, ImageSize, Job, ModelCapabilities, PromptHistoryEntry } from '../../api/types';

/** What the prompt panel holds. Steps and seed are the texts of their fields. */
export interface PanelSettings {
  prompt: string;
  /** What the image should not show; only some servers take it. */
  negativePrompt: string;
  /** Chosen brand anchors, in the order they were chosen. */
  anchorIds: number[];
  /** null until a size was ever chosen. */
  sizeId: number | null;
  flipped: boolean;
  model: string;
  steps: string;
  seed: string;
  batchAnchors: boolean;
  tags: string[];
  translate: boolean;
}

export const EMPTY_PANEL: PanelSettings = {
  prompt: '',
  negativePrompt: '',
  anchorIds: [],
  sizeId: null,
  flipped: false,
  model: '',
  steps: '',
  seed: '',
  batchAnchors: true,
  tags: [],
  translate: false,
};

/** The largest seed a fixed seed draws (exclusive). */
export const SEED_LIMIT = 2147483647;

/** Model names the Studio offers: image models only, narrowed by "enabled_models" unless that leaves none. */
export function offeredModels(
  capabilities: readonly ModelCapabilities[] | null,
  listed: readonly string[] | null,
  enabledModels: readonly string[] | null,
): string[] {
  const fromCapabilities = (capabilities ?? []).map((c) => c.name).filter((n) => n !== '');
  const names = (fromCapabilities.length > 0 ? fromCapabilities : [...(listed ?? [])]).filter((n) => !n.includes('improve-prompt'));
  const enabled = enabledModels ?? [];
  if (enabled.length === 0) return names;
  const kept = names.filter((n) => enabled.includes(n) || n.startsWith('openai/'));
  return kept.length > 0 ? kept : names;
}

/** The model the panel shows: the chosen one, else the default, else the first offered when the choice is not offered. */
export function effectiveModel(chosen: string, defaultModel: string, models: readonly string[]): string {
  const model = chosen || defaultModel;
  if (models.length > 0 && !models.includes(model)) return models[0] ?? '';
  return model;
}

/** Enabled sizes, by width, then height. */
export function offeredSizes(sizes: readonly ImageSize[] | null): ImageSize[] {
  return (sizes ?? []).filter((s) => s.is_enabled !== false).sort((a, b) => a.width - b.width || a.height - b.height);
}

export { sizeGlyph } from '../../lib/sizeGlyph';

export function roundTo16(n: number): number {
  return Math.round(n / 16) * 16;
}

/** Width and height a request gets: the chosen size (or the first), flipped when asked, each rounded to 16. */
export function requestSize(sizes: readonly ImageSize[], sizeId: number | null, flipped: boolean): { width: number; height: number } {
  if (sizeId === null) return { width: 0, height: 0 };
  const size = sizes.find((s) => s.id === sizeId) ?? sizes[0];
  let width = size?.width ?? 512;
  let height = size?.height ?? 512;
  if (flipped) [width, height] = [height, width];
  return { width: roundTo16(width), height: roundTo16(height) };
}

function intOr(text: string, fallback: number): number {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isNaN(n) ? fallback : n;
}

export const requestSteps = (steps: string) => intOr(steps, 0);
export const requestSeed = (seed: string) => intOr(seed, -1);

/**
 * The prompt the image model gets: the anchor prompts that are not blank, in the order
 * chosen, each followed by ", ", then the prompt. The backend composes it by the same
 * rule where it replaces this text (anchor batches, variable batches, translation).
 */
export function composePrompt(anchorPrompts: readonly string[], prompt: string): string {
  return [...anchorPrompts.filter((p) => p.trim() !== ''), prompt].join(', ');
}

/** The generation request of the panel, for a new entry (history id 0). */
export function buildRequest(panel: PanelSettings, anchors: readonly BrandAnchor[], sizes: readonly ImageSize[], model: string): GenerationParams {
  const found = panel.anchorIds.map((id) => anchors.find((a) => a.id === id)).filter((a): a is BrandAnchor => a !== undefined);
  const { width, height } = requestSize(sizes, panel.sizeId, panel.flipped);
  return {
    user_prompt: panel.prompt,
    generation_prompt: composePrompt(found.map((a) => a.prompt), panel.prompt),
    model,
    width,
    height,
    num_inference_steps: requestSteps(panel.steps),
    seed: requestSeed(panel.seed),
    negative_prompt: panel.negativePrompt.trim(),
    brand_anchor_name: found.map((a) => a.name).join(', '),
    brand_anchor_id: found[0]?.id ?? 0,
    brand_anchor_ids: [...panel.anchorIds],
    history_id: 0,
    tags: [...panel.tags],
    translate: panel.translate,
    batch_anchors: panel.batchAnchors,
    parent_id: 0,
  };
}

/** The anchors an entry names: its id list, else its single id, else the anchor of its name. */
export function entryAnchorIds(entry: PromptHistoryEntry, anchors: readonly BrandAnchor[]): number[] {
  if (entry.brand_anchor_ids && entry.brand_anchor_ids.length > 0) return [...entry.brand_anchor_ids];
  if (entry.brand_anchor_id > 0) return [entry.brand_anchor_id];
  const named = entry.brand_anchor_name ? anchors.find((a) => a.name === entry.brand_anchor_name) : undefined;
  return named ? [named.id] : [];
}

/**
 * The size of an entry: the preset of its width and height, else the preset of the
 * swapped pair shown flipped (so a regenerated entry keeps its orientation), else
 * the first preset with the panel's flip as it was.
 */
export function entrySize(
  entry: Pick<PromptHistoryEntry, 'width' | 'height'>,
  sizes: readonly ImageSize[],
  flipped: boolean,
): { sizeId: number | null; flipped: boolean } {
  const exact = sizes.find((s) => s.width === entry.width && s.height === entry.height);
  if (exact) return { sizeId: exact.id, flipped: exact.width === exact.height ? flipped : false };
  const swapped = sizes.find((s) => s.width === entry.height && s.height === entry.width);
  if (swapped) return { sizeId: swapped.id, flipped: true };
  return { sizeId: sizes[0]?.id ?? null, flipped };
}

export interface RestoreContext {
  models: readonly string[];
  currentModel: string;
  defaultModel: string;
  sizes: readonly ImageSize[];
  anchors: readonly BrandAnchor[];
  flipped: boolean;
}

/** The panel filled from a restored entry. */
export function panelFromEntry(entry: PromptHistoryEntry, ctx: RestoreContext, translate: boolean): PanelSettings {
  let model = entry.model || ctx.currentModel || ctx.defaultModel;
  if (ctx.models.length > 0 && !ctx.models.includes(model)) model = ctx.models[0] ?? '';
  const size = entrySize(entry, ctx.sizes, ctx.flipped);
  return {
    prompt: entry.prompt,
    negativePrompt: entry.negative_prompt ?? '',
    anchorIds: entryAnchorIds(entry, ctx.anchors),
    sizeId: size.sizeId,
    flipped: size.flipped,
    model,
    steps: entry.num_inference_steps > 0 ? String(entry.num_inference_steps) : '',
    seed: entry.seed === -1 ? '' : String(entry.seed),
    batchAnchors: entry.batch_anchors ?? true,
    tags: [...(entry.tags ?? [])],
    translate,
  };
}

const sortedKey = (ids: readonly number[]) => [...ids].sort((a, b) => a - b).join(',');

/** Whether the panel differs from the restored entry (always true without one). */
export function settingsDiffer(
  entry: PromptHistoryEntry | null,
  panel: PanelSettings,
  ctx: { defaultModel: string; sizes: readonly ImageSize[]; anchors: readonly BrandAnchor[] },
): boolean {
  if (!entry) return true;
  if (panel.prompt !== entry.prompt) return true;
  if ((panel.model || ctx.defaultModel) !== (entry.model || ctx.defaultModel)) return true;
  if (sortedKey(panel.anchorIds) !== sortedKey(entryAnchorIds(entry, ctx.anchors))) return true;
  const { width, height } = requestSize(ctx.sizes, panel.sizeId, panel.flipped);
  if (width !== roundTo16(entry.width) || height !== roundTo16(entry.height)) return true;
  if (requestSteps(panel.steps) !== Math.max(entry.num_inference_steps, 0)) return true;
  if (requestSeed(panel.seed) !== entry.seed) return true;
  if (panel.negativePrompt.trim() !== (entry.negative_prompt ?? '').trim()) return true;
  return panel.batchAnchors !== (entry.batch_anchors ?? true);
}

/** Which generating buttons the panel shows. */
export type ActionMode = 'generateNew' | 'updateOrNew' | 'generateSettings' | 'regenerate';

export function actionMode(entry: PromptHistoryEntry | null, panel: PanelSettings, changed: boolean): ActionMode {
  if (!entry) return 'generateNew';
  if (panel.prompt !== entry.prompt) return 'updateOrNew';
  return changed ? 'generateSettings' : 'regenerate';
}

/** The entry a history list row (one ImageDetails per entry) stands for. */
export function entryFromListRow(row: ImageDetails): PromptHistoryEntry {
  const entry: PromptHistoryEntry = {
    id: row.prompt_history_id || row.id,
    parent_id: null,
    prompt: row.prompt,
    model: row.model,
    width: row.width,
    height: row.height,
    brand_anchor_name: row.brand_anchor_name,
    brand_anchor_id: row.brand_anchor_id,
    timestamp: row.created_at,
    image_count: row.image_count,
    last_generated: row.last_generated,
    tags: row.tags,
    preview_blurhash: row.blurhash,
    preview_filename: row.filename,
    num_inference_steps: row.num_inference_steps,
    seed: row.seed,
    folder_id: row.folder_id,
    entry_type: row.entry_type,
    brand_anchor_ids: row.brand_anchor_ids,
    batch_anchors: row.batch_anchors,
  };
  if (row.batch_vars) entry.batch_vars = row.batch_vars;
  if (row.negative_prompt) entry.negative_prompt = row.negative_prompt;
  return entry;
}

/** Anchors the add list offers: enabled ones not chosen yet, grouped ("General" for none) and sorted by name. */
export function anchorGroups(
  anchors: readonly BrandAnchor[],
  chosen: readonly number[],
  generalLabel: string,
  locale: string,
): { group: string; anchors: BrandAnchor[] }[] {
  const compare = (a: string, b: string) => a.localeCompare(b, locale);
  const groups = new Map<string, BrandAnchor[]>();
  for (const anchor of anchors) {
    if (chosen.includes(anchor.id) || anchor.is_enabled === false) continue;
    const group = anchor.group.trim() || generalLabel;
    groups.set(group, [...(groups.get(group) ?? []), anchor]);
  }
  return [...groups.entries()]
    .sort(([a], [b]) => compare(a, b))
    .map(([group, list]) => ({ group, anchors: list.sort((a, b) => compare(a.name, b.name)) }));
}

/** The running generation the preview reports on: the restored entry's first, else the first of all. */
export function progressJob(jobs: readonly Job[], entryId: number | null): string | null {
  const running = jobs.filter((j) => j.status === 'running' && j.type === 'generate');
  return (running.find((j) => entryId !== null && j.params?.history_id === entryId) ?? running[0])?.id ?? null;
}

/** Whether a generation with this model goes to the Ollama server (not to the image server). */
export function goesToOllama(model: string, config: Pick<Config, 'enable_image_api' | 'image_api_for_all'> | undefined): boolean {
  if (model === '' || model.startsWith('openai/')) return false;
  return !(config?.enable_image_api && config.image_api_for_all);
}
