// The Studio's session state: the prompt panel, the restored history entry, the
// image the preview shows and the marks the history panel draws. One store for
// the view, reset whenever route "/" is entered, so that the prompt panel, the
// preview and the slots read the same values, each selecting only its slice
// (typing in the prompt re-renders the prompt field and the buttons, nothing else).
import { create } from 'zustand';
import type { DetectedVariable, GenerationParams, PromptHistoryEntry } from '../../api/types';
import { readStored, STORAGE_KEYS, writeStored } from '../../lib/storage';
import type { PreviewItem } from './previewItems';
import { EMPTY_PANEL, type PanelSettings } from './rules';

/** What the preview can be asked to show: a stored image or a fresh result. */
export type ShownImage = Omit<PreviewItem, 'placeholder'>;

export interface StudioState {
  panel: PanelSettings;
  restoredEntry: PromptHistoryEntry | null;
  shownImage: ShownImage | null;
  unseen: ReadonlySet<number>;
  /** The active folder the Studio believes in; null until the backend said. */
  folderId: number | null;
  initialEntryId: number | null;
  /** Rises whenever the preview must drop its selection. */
  clearSelection: number;
  variables: DetectedVariable[];
  /** The request that waits for the batch dialog's values. */
  pendingBatch: GenerationParams | null;
  /** The image the analysis dialog shows, as a data URL. */
  analysisImage: string | null;
  optimizing: boolean;
  promptWidth: number;
  historyWidth: number;
}

function initialState(): StudioState {
  const last = Number.parseInt(readStored(STORAGE_KEYS.lastHistoryId) ?? '', 10);
  return {
    panel: { ...EMPTY_PANEL, flipped: readStored(STORAGE_KEYS.flipImageSize) === 'true' },
    restoredEntry: null,
    shownImage: null,
    unseen: new Set(),
    folderId: null,
    initialEntryId: Number.isNaN(last) ? null : last,
    clearSelection: 0,
    variables: [],
    pendingBatch: null,
    analysisImage: null,
    optimizing: false,
    promptWidth: 320,
    historyWidth: 350,
  };
}

export const useStudio = create<StudioState>(initialState);

/** Entering route "/" starts a new session; only what is stored survives. */
export function resetStudio(): void {
  useStudio.setState(initialState(), true);
}

export function setPanel(change: Partial<PanelSettings>): void {
  useStudio.setState((s) => ({ panel: { ...s.panel, ...change } }));
  if (change.flipped !== undefined) writeStored(STORAGE_KEYS.flipImageSize, String(change.flipped));
}

export function removeLastHistoryId(): void {
  try {
    window.localStorage.removeItem(STORAGE_KEYS.lastHistoryId);
  } catch {
    // a storage that refuses has nothing to remove
  }
}

/** Keeps the entry and marks it opened. The panel is filled by the caller (it knows models and sizes). */
export function keepRestoredEntry(entry: PromptHistoryEntry, panel: PanelSettings): void {
  writeStored(STORAGE_KEYS.lastHistoryId, String(entry.id));
  if (panel.flipped !== useStudio.getState().panel.flipped) writeStored(STORAGE_KEYS.flipImageSize, String(panel.flipped));
  useStudio.setState((s) => {
    const unseen = new Set(s.unseen);
    unseen.delete(entry.id);
    return { restoredEntry: entry, panel, unseen };
  });
}

/**
 * Forgets the restored entry and the shown image. Tags always go with the entry;
 * the prompt only when asked (New, a folder change without the pin, a move away).
 */
export function forgetEntry({ clearPrompt = false }: { clearPrompt?: boolean } = {}): void {
  removeLastHistoryId();
  useStudio.setState((s) => ({
    restoredEntry: null,
    shownImage: null,
    panel: { ...s.panel, tags: [], prompt: clearPrompt ? '' : s.panel.prompt },
  }));
}

export function markUnseen(historyId: number): void {
  if (!historyId) return;
  useStudio.setState((s) => (s.unseen.has(historyId) ? s : { unseen: new Set(s.unseen).add(historyId) }));
}

export function clearPreviewSelection(): void {
  useStudio.setState((s) => ({ clearSelection: s.clearSelection + 1 }));
}
