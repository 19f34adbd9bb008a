// The middle column: the selected image of the restored entry, large over its
// blurred BlurHash, with the action bar, the information bar and the strip of
// the entry's images. Without an image it shows the placeholder; while jobs run
// and nothing is selected, the loading overlay with the running job's progress.
import { useEffect, useMemo, useRef, useState } from 'react';
import { useNavigate } from 'react-router';
import type { GeneratedImage } from '../../api/types';
import { useT } from '../../i18n';
import { blurhashDataUrl } from '../../lib/blurhashCache';
import { useAppInfo } from '../../shell/appInfo';
import { compareRoute } from '../../shell/comparePick';
import { useEntryImages, useUpscaleOffer } from './data';
import { ImageStrip } from './ImageStrip';
import { PreviewProgress } from './JobProgress';
import { ActionBar, InfoBar } from './PreviewActions';
import { itemSource, NEW_SETTINGS_ID, stripItems, type PreviewItem } from './previewItems';
import { focusPrompt } from './PromptEditor';
import { useStudio } from './studioStore';
import { openViewer } from './viewer';

interface PreviewPanelProps {
  /** Jobs are running or pending. */
  loading: boolean;
  /** The running job whose progress the loading overlay shows, when one runs. */
  progressJobId: string | null;
  /** The new-settings placeholder leads the strip (settings changed, or no images yet). */
  settingsChanged: boolean;
  /** Running or pending jobs for the restored entry. */
  pendingForEntry: number;
  onSelect: (image: GeneratedImage) => void;
  onDeleted: (imageId: number) => void;
}

const NO_IMAGES: GeneratedImage[] = [];

function Placeholder() {
  const t = useT();
  const version = useAppInfo((s) => s.version);
  return (
    <div className="studio-placeholder" aria-hidden="true">
      <div className="studio-placeholder-frame is-back" />
      <div className="studio-placeholder-frame is-middle" />
      <div className="studio-placeholder-frame is-front">
        <i className="bi bi-image" />
        <span className="studio-placeholder-name">{t('appName')}</span>
        {version && <span className="studio-placeholder-version">{`v${version}`}</span>}
      </div>
    </div>
  );
}

export function PreviewPanel({ loading, progressJobId, settingsChanged, pendingForEntry, onSelect, onDeleted }: PreviewPanelProps) {
  const navigate = useNavigate();
  const t = useT();
  const entry = useStudio((s) => s.restoredEntry);
  const shownImage = useStudio((s) => s.shownImage);
  const clearSelection = useStudio((s) => s.clearSelection);
  const offer = useUpscaleOffer();
  const query = useEntryImages(entry?.id ?? null);
  const images = entry ? (query.data ?? NO_IMAGES) : NO_IMAGES;
  const [selected, setSelected] = useState<PreviewItem | null>(null);
  const mainImage = useRef<HTMLButtonElement>(null);

  const newSettings = entry !== null && (settingsChanged || (query.isSuccess && images.length === 0));
  const items = useMemo(
    () => (entry ? stripItems(images, newSettings, pendingForEntry, entry.id) : []),
    [entry, images, newSettings, pendingForEntry],
  );

  const select = (item: PreviewItem | null, report: boolean) => {
    setSelected(item);
    if (report && item && item.id >= 0 && !item.placeholder) onSelect(item as GeneratedImage);
  };

  // A new entry, or the Studio asking, starts without a selection.
  useEffect(() => setSelected(null), [entry?.id, clearSelection]);

  // An image the Studio hands in (a fresh result, an opened notice) becomes the selection.
  useEffect(() => {
    if (shownImage) setSelected(shownImage);
  }, [shownImage]);

  // The first queued job for this entry shows its placeholder.
  const previousPending = useRef(0);
  useEffect(() => {
    if (previousPending.current === 0 && pendingForEntry > 0 && images.length > 0) setSelected(items.find((i) => i.placeholder === 'pending') ?? null);
    previousPending.current = pendingForEntry;
  }, [pendingForEntry, images.length, items]);

  // After a load: keep a selection that is still there, else pick the obvious one.
  useEffect(() => {
    if (!entry || !query.isSuccess) return;
    setSelected((current) => {
      if (current?.placeholder === 'pending' && current.id < -1 - pendingForEntry && images.length > 0) {
        // The job it stood for has finished: show what it made, the newest image.
        const newest = images.reduce((a, b) => (b.id > a.id ? b : a));
        onSelect(newest);
        return newest;
      }
      if (current && (current.placeholder === 'pending' || images.some((i) => i.id === current.id))) return current;
      if (current && current.id === NEW_SETTINGS_ID && newSettings) return current;
      if (images.length === 1) {
        onSelect(images[0]!);
        return images[0]!;
      }
      if (images.length === 0 && newSettings) return items[0] ?? null;
      return current && shownImage && current.id === shownImage.id ? current : null;
    });
    // Only a fresh list decides; the callbacks and derived items follow it.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [images, query.isSuccess, entry?.id, pendingForEntry]);

  const deleted = (imageId: number) => {
    const rest = images.filter((i) => i.id !== imageId);
    select(rest[0] ?? null, false);
    onDeleted(imageId);
    // The delete button went with its image: the keyboard goes on at the image shown
    // next, or at the prompt when none is left.
    requestAnimationFrame(() => (mainImage.current ? mainImage.current.focus() : focusPrompt()));
  };

  const open = () => {
    if (!selected) return;
    const slides: PreviewItem[] = images.length > 0 ? images : [selected];
    void openViewer({
      items: slides,
      startId: selected.id,
      alt: t('generatedImage'),
      origin: mainImage.current?.querySelector('img') ?? null,
      onChange: (item) => select(item, true),
    });
  };

  const source = selected ? itemSource(selected) : '';
  const backdrop = blurhashDataUrl(selected?.blurhash) ?? (!loading && source ? source : null);
  const archiveId = images.length > 0 ? (entry?.id ?? selected?.prompt_history_id ?? null) : null;

  return (
    <section className="studio-preview" aria-label={t('images')}>
      <div className="studio-stage">
        {backdrop && <img src={backdrop} alt="" aria-hidden="true" className="studio-backdrop" />}
        {source ? (
          <button
            ref={mainImage}
            type="button"
            className="studio-main-image"
            title={selected && selected.width > 0 ? `${t('clickToEnlarge')} (${selected.width}x${selected.height})` : t('clickToEnlarge')}
            onClick={open}
          >
            <img src={source} alt={t('generatedImage')} />
          </button>
        ) : (
          !loading && <Placeholder />
        )}
        {loading && (!selected || selected.placeholder === 'pending') && <PreviewProgress jobId={progressJobId} />}
        {selected && source && <ActionBar item={selected} offer={offer} onDeleted={deleted} />}
      </div>
      {selected && selected.filename && <InfoBar item={selected} archiveId={archiveId} />}
      <ImageStrip
        items={items}
        selectedId={selected?.id ?? null}
        onSelect={(item) => select(item, true)}
        onCompare={(first, other) => navigate(compareRoute(first, other.id))}
      />
    </section>
  );
}
