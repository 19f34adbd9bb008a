// Sends a confirmed batch: finds the recipe it belongs to, asks before leaving
// a changed recipe behind, queues every combination and reports the count.
// Runs after the dialog has closed, so it takes nothing from React.
import type { QueryClient } from '@tanstack/react-query';
import { FindBatchRecipeForPrompt, GenerateBatchImagesAs } from '../../api/commands.gen';
import { queryKeys } from '../../api/queryKeys';
import type { BatchVars, GenerationParams, PromptHistoryEntry } from '../../api/types';
import { t } from '../../i18n';
import { askDialog } from '../../shell/dialogs';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';
import { recipeChanged, shorten, type Recipe } from './batchRules';

/**
 * The recipe of a batch: the restored entry when it is one, else the stored
 * recipe with this exact prompt in the active folder; null when there is none
 * or the lookup fails (the batch then goes out without one).
 */
export async function findRecipe(prompt: string, restored: PromptHistoryEntry | null): Promise<Recipe | null> {
  if (restored?.batch_vars && Object.keys(restored.batch_vars).length > 0) {
    return { id: restored.id, prompt: restored.prompt, vars: restored.batch_vars };
  }
  try {
    const info = await FindBatchRecipeForPrompt(prompt);
    return info && info.id !== 0 ? { id: info.id, prompt, vars: info.batch_vars ?? {} } : null;
  } catch (e) {
    console.error('batch recipe lookup failed:', e);
    return null;
  }
}

type SaveMode = { mode: '' | 'new' | 'update'; recipeId: number };

/** How the recipe is stored; null when the user cancelled. */
async function chooseMode(recipe: Recipe | null, prompt: string, values: BatchVars): Promise<SaveMode | null> {
  if (!recipe || !recipeChanged(recipe, prompt, values)) return { mode: '', recipeId: 0 };
  const choice = await askDialog(t('recipeChangedTitle'), t('recipeChangedMessage', { name: shorten(recipe.prompt) }), [
    { id: 'cancel', label: t('cancel'), variant: 'secondary' },
    { id: 'new', label: t('recipeSaveAsNew'), variant: 'outline-primary' },
    { id: 'update', label: t('recipeUpdate'), variant: 'primary' },
  ]);
  if (choice === 'new') return { mode: 'new', recipeId: 0 };
  if (choice === 'update') return { mode: 'update', recipeId: recipe.id };
  return null;
}

export interface BatchRequest {
  /** The request the prompt panel built. */
  request: GenerationParams;
  /** Every list of the dialog, also those of variables beyond the edited two. */
  values: BatchVars;
  restoredEntry: PromptHistoryEntry | null;
  queryClient: QueryClient;
}

/** Resolves once the batch is queued, refused or cancelled; never rejects. */
export async function sendBatch({ request, values, restoredEntry, queryClient }: BatchRequest): Promise<void> {
  const prompt = request.user_prompt;
  const saving = await chooseMode(await findRecipe(prompt, restoredEntry), prompt, values);
  if (!saving) return;
  try {
    // The translate switch does not apply to batches.
    const ids = await GenerateBatchImagesAs({ ...request, translate: false }, values, saving.mode, saving.recipeId);
    notify(t('batchStarted', { count: ids?.length ?? 0 }), 'success');
  } catch (e) {
    notify(`${t('batchError')}: ${errorMessage(e)}`, 'error');
  } finally {
    // The recipe entry exists (or changed) even when no image is done yet.
    void queryClient.invalidateQueries({ queryKey: queryKeys.history });
  }
}
