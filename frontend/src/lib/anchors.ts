// The names of the brand anchors a record names.
import type { BrandAnchor, ImageDetails } from '../api/types';

/** Names of the anchors in "brand_anchor_ids", else of "brand_anchor_id"; unknown ids are left out. */
export function anchorNames(image: Pick<ImageDetails, 'brand_anchor_ids' | 'brand_anchor_id'>, anchors: readonly BrandAnchor[]): string[] {
  const ids = image.brand_anchor_ids?.length ? image.brand_anchor_ids : image.brand_anchor_id ? [image.brand_anchor_id] : [];
  return ids.flatMap((id) => anchors.find((a) => a.id === id)?.name ?? []);
}
