// What the Studio hands to the parts that other features draw inside it, and
// what it expects back. The app layer (app/StudioScreen.tsx) plugs the history
// panel, the batch dialog and the analysis dialog in; the Studio never imports
// them, and they never import the Studio: both sides agree on these shapes only.
import type { ReactNode } from 'react';
import type { DetectedVariable, GenerationParams, ImageDetails, ImageSize, Job, PromptHistoryEntry } from '../../api/types';

/** The right column. Reloads happen by invalidating the ['history'] queries. */
export interface HistorySlotProps {
  /** The folder the Studio believes active; the panel's folder filter follows it. */
  folderId: number;
  /** The entry the Studio has restored, marked in the list and scrolled into view. */
  selectedEntryId: number | null;
  /** "brk_last_history_id" read at start: chosen once when the list first holds it. */
  initialEntryId: number | null;
  /** Entries with a new image the user has not opened yet. */
  unseen: ReadonlySet<number>;
  sizes: readonly ImageSize[];
  /** The queue, for the per-row "Processing..." count. */
  jobs: readonly Job[];
  onChoose: (entry: ImageDetails) => void;
  onDeleted: (entryId: number) => void;
  onMoved: (entryId: number, folderId: number) => void;
}

/** The batch dialog, open while a generating button waits for variable values. */
export interface BatchSlotProps {
  variables: readonly DetectedVariable[];
  /** The request the prompt panel built; the dialog sends it with the values. */
  request: GenerationParams;
  /** The restored entry, whose "batch_vars" make it the recipe. */
  restoredEntry: PromptHistoryEntry | null;
  onClose: () => void;
}

/** The analysis dialog, open for an image dropped or pasted (a data URL within 1600 x 1600). */
export interface AnalysisSlotProps {
  imageDataUrl: string;
  onClose: () => void;
}

export interface StudioSlots {
  renderHistory: (props: HistorySlotProps) => ReactNode;
  renderBatchDialog: (props: BatchSlotProps) => ReactNode;
  renderAnalysisDialog: (props: AnalysisSlotProps) => ReactNode;
}
