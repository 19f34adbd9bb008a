// The full-screen viewer over an entry's images, loaded on first use.
import { prefersReducedMotion } from '../../lib/motion';
import type { PreviewItem } from './previewItems';
import { itemSource } from './previewItems';

export interface ViewerOptions {
  items: readonly PreviewItem[];
  startId: number;
  alt: string;
  /** The element the opening zoom starts from. */
  origin: HTMLElement | null;
  onChange: (item: PreviewItem) => void;
}

export async function openViewer({ items, startId, alt, origin, onChange }: ViewerOptions): Promise<void> {
  const slides = items.filter((i) => itemSource(i) !== '');
  if (slides.length === 0) return;
  const [{ default: PhotoSwipe }] = await Promise.all([import('photoswipe'), import('photoswipe/style.css')]);
  const start = Math.max(0, slides.findIndex((i) => i.id === startId));
  const viewer = new PhotoSwipe({
    dataSource: slides.map((i) => ({
      src: itemSource(i),
      width: i.width || 1024,
      height: i.height || 1024,
      alt,
      ...(i.id === startId && origin ? { element: origin } : {}),
    })),
    index: start,
    bgOpacity: 0.9,
    padding: { top: 20, bottom: 20, left: 20, right: 20 },
    showHideAnimationType: prefersReducedMotion() ? 'none' : 'zoom',
  });
  viewer.on('change', () => {
    const item = slides[viewer.currIndex];
    if (item) onChange(item);
  });
  viewer.init();
}
