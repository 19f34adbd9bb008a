// Values typed for batch variables, by variable name, kept for the page's life:
// values typed once come back for the same name, and restoring a history entry
// puts its recipe values here.
import { create } from 'zustand';
import type { BatchVars } from '../api/types';

interface BatchValueState {
  values: BatchVars;
}

export const useBatchValues = create<BatchValueState>(() => ({ values: {} }));

/** Merges lists in by name (a restored entry's "batch_vars", a dialog's edits). */
export function storeBatchValues(vars: BatchVars | null | undefined): void {
  if (!vars || Object.keys(vars).length === 0) return;
  useBatchValues.setState((s) => ({ values: { ...s.values, ...vars } }));
}
