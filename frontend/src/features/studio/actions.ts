// What the Studio does when the user acts or the backend reports: sending
// requests, updating and restoring entries, switching folders. Each failure
// becomes a notice and leaves the restored entry and the prompt as they were.
import type { QueryClient } from '@tanstack/react-query';
import {
  AddHistoryTag,
  DetectVariables,
  GetImageDetails,
  OptimizePrompt,
  QueueGenerateImage,
  RemoveHistoryTag,
  SetActiveFolder,
  UpdatePromptHistory,
} from '../../api/commands.gen';
import { queryKeys } from '../../api/queryKeys';
import type { BrandAnchor, GenerateImageResponse, GenerationParams, ImageDetails, ImageSize, PromptHistoryEntry } from '../../api/types';
import { t } from '../../i18n';
import { readStored, STORAGE_KEYS } from '../../lib/storage';
import { useActivity } from '../../shell/activity';
import { storeBatchValues } from '../../shell/batchValues';
import { useConnection } from '../../shell/connection';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';
import { buildRequest, effectiveModel, entryFromListRow, panelFromEntry } from './rules';
import { clearPreviewSelection, forgetEntry, keepRestoredEntry, setPanel, useStudio, type ShownImage } from './studioStore';

/** What the panel's rules need besides the panel: the loaded lists. */
export interface StudioContext {
  anchors: readonly BrandAnchor[];
  sizes: readonly ImageSize[];
  models: readonly string[];
  defaultModel: string;
}

export const reloadHistory = (qc: QueryClient) => qc.invalidateQueries({ queryKey: queryKeys.history });

/** The request of the panel as it stands, for a new entry. */
export function currentRequest(ctx: StudioContext): GenerationParams {
  const { panel } = useStudio.getState();
  return buildRequest(panel, ctx.anchors, ctx.sizes, effectiveModel(panel.model, ctx.defaultModel, ctx.models));
}

/** Queues one request; with variables in the prompt the batch dialog takes it instead. */
export async function sendRequest(request: GenerationParams): Promise<void> {
  const state = useStudio.getState();
  if (state.variables.length > 0) {
    useStudio.setState({ pendingBatch: request });
    return;
  }
  if (!useConnection.getState().status.is_reachable) {
    notify(t('serverUnreachable'), 'error');
    return;
  }
  if (request.history_id === 0 && state.restoredEntry) forgetEntry();
  useActivity.setState({ generating: true });
  try {
    await QueueGenerateImage({ ...request, parent_id: 0 });
    notify(t('addedToQueue'), 'info');
    clearPreviewSelection();
  } catch (reason) {
    notify(`${t('failedToQueue')}: ${errorMessage(reason)}`, 'error');
  } finally {
    useActivity.setState({ generating: false });
  }
}

/** Stores the panel's settings in the restored entry; false when that failed. */
export async function updateEntry(qc: QueryClient, ctx: StudioContext): Promise<boolean> {
  const entry = useStudio.getState().restoredEntry;
  if (!entry) return false;
  const r = currentRequest(ctx);
  const change = {
    prompt: r.user_prompt,
    model: r.model,
    width: r.width,
    height: r.height,
    num_inference_steps: r.num_inference_steps,
    seed: r.seed,
    negative_prompt: r.negative_prompt ?? '',
    brand_anchor_name: r.brand_anchor_name,
    brand_anchor_id: r.brand_anchor_id,
    brand_anchor_ids: r.brand_anchor_ids,
    batch_anchors: r.batch_anchors,
  };
  try {
    await UpdatePromptHistory({ id: entry.id, ...change });
  } catch (reason) {
    console.error('could not update the history entry:', reason);
    notify(t('errorUpdatingHistory'), 'error');
    return false;
  }
  useStudio.setState((s) => (s.restoredEntry?.id === entry.id ? { restoredEntry: { ...s.restoredEntry, ...change } } : s));
  notify(t('historyUpdated'), 'success');
  void reloadHistory(qc);
  return true;
}

export type GenerateKind = 'new' | 'settings' | 'regenerate';

/** The generating buttons: a new entry, the changed settings into the entry, or the entry again. */
export async function generate(kind: GenerateKind, qc: QueryClient, ctx: StudioContext): Promise<void> {
  const entry = useStudio.getState().restoredEntry;
  const request = { ...currentRequest(ctx), history_id: kind !== 'new' && entry ? entry.id : 0 };
  if (kind === 'settings' && useStudio.getState().variables.length === 0 && !(await updateEntry(qc, ctx))) return;
  await sendRequest(request);
}

/** Fills the panel from an entry and keeps it as the restored entry. */
export function restoreEntry(entry: PromptHistoryEntry, ctx: StudioContext, shown: ShownImage | null = null): void {
  const { panel } = useStudio.getState();
  storeBatchValues(entry.batch_vars);
  const restored = panelFromEntry(
    entry,
    { ...ctx, currentModel: panel.model, flipped: panel.flipped },
    panel.translate,
  );
  keepRestoredEntry(entry, restored);
  useStudio.setState({ shownImage: shown });
}

export const restoreListRow = (row: ImageDetails, ctx: StudioContext) => restoreEntry(entryFromListRow(row), ctx);

/** The preview selected an image of the restored entry: the entry takes over its settings. */
export function adoptImageSettings(image: {
  prompt_history_id: number;
  seed: number;
  num_inference_steps: number;
  model: string;
  negative_prompt?: string;
  brand_anchor_id: number;
  brand_anchor_ids: number[] | null;
  width: number;
  height: number;
}, ctx: StudioContext): void {
  const { restoredEntry: entry, panel } = useStudio.getState();
  if (!entry || image.prompt_history_id !== entry.id) return;
  const updated: PromptHistoryEntry = { ...entry, seed: image.seed };
  if (image.num_inference_steps > 0) updated.num_inference_steps = image.num_inference_steps;
  if (image.model) updated.model = image.model;
  if (image.negative_prompt !== undefined) updated.negative_prompt = image.negative_prompt;
  if (image.brand_anchor_id > 0) updated.brand_anchor_id = image.brand_anchor_id;
  if (image.brand_anchor_ids && image.brand_anchor_ids.length > 0) updated.brand_anchor_ids = image.brand_anchor_ids;
  if (image.width > 0) updated.width = image.width;
  if (image.height > 0) updated.height = image.height;
  const restored = panelFromEntry(updated, { ...ctx, currentModel: panel.model, flipped: panel.flipped }, panel.translate);
  // What the user typed stays: only the settings follow the image.
  useStudio.setState({ restoredEntry: updated, panel: { ...restored, prompt: panel.prompt, tags: panel.tags } });
}

/** The action of the "Image generated successfully!" notice: open the new image with its entry. */
export async function openGeneratedImage(result: GenerateImageResponse, ctx: StudioContext): Promise<void> {
  const fallback: ShownImage = {
    id: result.image_id,
    filename: result.filename,
    image_url: result.image_url,
    base64: result.base64,
    blurhash: result.blurhash,
    width: result.width,
    height: result.height,
    file_size: result.file_size,
    prompt_history_id: result.history_id,
  };
  try {
    const details = await GetImageDetails(result.image_id);
    restoreEntry(entryFromListRow(details), ctx, { ...details, prompt_history_id: details.prompt_history_id });
  } catch (reason) {
    console.error('could not load the new image:', reason);
    useStudio.setState({ shownImage: fallback });
  }
}

export async function optimizePrompt(): Promise<void> {
  const prompt = useStudio.getState().panel.prompt;
  useStudio.setState({ optimizing: true });
  try {
    const better = await OptimizePrompt(prompt, '');
    if (better) setPanel({ prompt: better });
  } catch (reason) {
    notify(t('optimizeFailed') + errorMessage(reason), 'error');
  } finally {
    useStudio.setState({ optimizing: false });
  }
}

/** Keeps the detected variables in step with the prompt; a prompt without "$" has none. */
export async function detectVariables(prompt: string, signal?: AbortSignal): Promise<void> {
  if (!prompt.includes('$')) {
    if (useStudio.getState().variables.length > 0) useStudio.setState({ variables: [] });
    return;
  }
  try {
    const variables = (await DetectVariables(prompt, { signal })) ?? [];
    if (!signal?.aborted) useStudio.setState({ variables });
  } catch (reason) {
    if (!signal?.aborted) console.error('could not detect the variables:', reason);
  }
}

export async function changeTags(tags: string[], change: { add?: string; remove?: string }, qc: QueryClient): Promise<void> {
  setPanel({ tags });
  const entry = useStudio.getState().restoredEntry;
  if (!entry) return;
  useStudio.setState({ restoredEntry: { ...entry, tags } });
  try {
    if (change.add) await AddHistoryTag(entry.id, change.add);
    if (change.remove) await RemoveHistoryTag(entry.id, change.remove);
    void reloadHistory(qc);
  } catch (reason) {
    console.error('could not change the tags of the entry:', reason);
  }
}

/** The Studio moves to another folder: the entry goes, the prompt stays only with the pin on. */
export function switchFolder(folderId: number): void {
  const state = useStudio.getState();
  if (state.folderId !== null && state.folderId !== folderId) {
    forgetEntry({ clearPrompt: readStored(STORAGE_KEYS.keepPromptOnFolderChange) !== '1' });
  }
  useStudio.setState({ folderId });
}

export async function chooseFolder(folderId: number): Promise<void> {
  try {
    await SetActiveFolder(folderId);
    switchFolder(folderId);
  } catch (reason) {
    console.error('could not set the active folder:', reason);
    notify(t('errorSettingActiveFolder'), 'error');
  }
}

/** The history panel deleted an entry. */
export function entryDeleted(entryId: number): void {
  if (useStudio.getState().restoredEntry?.id === entryId) forgetEntry();
}

/** The history panel moved an entry to a folder. */
export function entryMoved(entryId: number, folderId: number): void {
  const state = useStudio.getState();
  if (state.restoredEntry?.id !== entryId || folderId === state.folderId) return;
  forgetEntry({ clearPrompt: true });
  clearPreviewSelection();
}
