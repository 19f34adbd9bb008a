import type { StudioSlots } from './seams';

/** Route "/": prompt panel, preview and history column. */
export function Studio(_slots: StudioSlots) {
  return <div className="studio" />;
}
