// Slots for the rows of the organizer's grid: a fixed set of elements that stay in
// the document while the drawn rows change, each holding the row whose index falls
// to it. A row that leaves is swapped inside its slot instead of being taken out of
// the list. Taking an element out of a list that has siblings after it makes the
// browser restyle the whole list (a sibling rule of the base style sheet,
// `legend + *`, applies to any element), which on every scroll step was every
// drawn row. The slots' order in the document is not the rows' order; the grid
// moves the focus with the arrows itself, so that order is not the keyboard's, and
// it names the rows in order for assistive technology (aria-owns).
import { useState } from 'react';

/** Slots a list starts with: more than a window of rows needs, so the count seldom grows. */
const FIRST_SLOTS = 24;

/**
 * How many slots the drawn rows use: at least as many as are drawn, and never fewer
 * than before (a new count puts most rows in another slot, once). The drawn rows are
 * a run of consecutive indices, so `index % slots` gives each its own slot.
 */
export function useSlotCount(drawn: number): number {
  const [slots, setSlots] = useState(FIRST_SLOTS);
  if (drawn > slots) setSlots(drawn);
  return Math.max(slots, drawn);
}

/** Every slot in its order, with the drawn row it holds, if any. */
export function bySlot<T extends { index: number }>(items: readonly T[], slots: number): (T | undefined)[] {
  const held: (T | undefined)[] = Array.from({ length: slots }, () => undefined);
  for (const item of items) held[item.index % slots] = item;
  return held;
}
