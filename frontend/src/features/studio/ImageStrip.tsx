// The row of thumbnails under the preview: BlurHash first, the thumbnail once it
// comes near the visible area, upscale badges, pulsing placeholders for queued jobs.
import { LazyThumbnail } from '../../components/LazyThumbnail';
import { useT } from '../../i18n';
import type { PreviewItem } from './previewItems';

function tooltip(item: PreviewItem): string {
  const size = item.width > 0 && item.height > 0 ? `${item.width}x${item.height} - ` : '';
  const time = item.created_at ? new Date(item.created_at).toLocaleString() : '';
  return `${size}${time}`;
}

interface ImageStripProps {
  items: readonly PreviewItem[];
  selectedId: number | null;
  onSelect: (item: PreviewItem) => void;
  /** Ctrl (or Cmd) and a click on another image: compare the selected image with it. */
  onCompare: (selectedId: number, other: PreviewItem) => void;
}

export function ImageStrip({ items, selectedId, onSelect, onCompare }: ImageStripProps) {
  const t = useT();
  if (items.length === 0) return null;
  const comparable = (item: PreviewItem) => !item.placeholder && selectedId !== null && selectedId >= 0 && item.id !== selectedId;
  return (
    <div className="studio-strip" role="listbox" aria-label={t('images')} aria-orientation="horizontal">
      {items.map((item) => {
        const selected = item.id === selectedId;
        const className = `studio-strip-item${selected ? ' is-selected' : ''}${item.placeholder === 'pending' ? ' is-pending' : ''}`;
        const thumb = (
          <LazyThumbnail
            file={item.filename}
            blurhash={item.blurhash}
            size={128}
            className="studio-strip-thumb"
            fallback={<i className="bi bi-image text-body-tertiary" aria-hidden="true" />}
          />
        );
        if (item.placeholder === 'newSettings') {
          return (
            <div key={item.id} className={className} aria-hidden="true">
              {thumb}
              <i className="bi bi-plus-lg studio-strip-mark" aria-hidden="true" />
            </div>
          );
        }
        return (
          <button
            key={item.id}
            type="button"
            role="option"
            aria-selected={selected}
            className={className}
            title={item.placeholder ? undefined : comparable(item) ? `${tooltip(item)}\n${t('compareStripHint')}` : tooltip(item)}
            aria-label={item.placeholder ? t('generatingImage') : tooltip(item) || t('images')}
            aria-keyshortcuts={comparable(item) ? 'Control+Enter' : undefined}
            onClick={(e) => {
              if ((e.ctrlKey || e.metaKey) && comparable(item) && selectedId !== null) onCompare(selectedId, item);
              else onSelect(item);
            }}
          >
            {thumb}
            {item.placeholder === 'pending' && <span className="spinner-border spinner-border-sm studio-strip-mark" aria-hidden="true" />}
            {(item.upscale_scale ?? 0) > 1 && <span className="badge text-bg-primary studio-strip-badge">{`${item.upscale_scale}x`}</span>}
          </button>
        );
      })}
    </div>
  );
}
