// The pill over the image (save as, copy, upscale, delete) and the information
// bar under it (size, time, format, archive, details).
import { Dropdown } from 'react-bootstrap';
import { useNavigate } from 'react-router';
import { DeleteSingleImage, GenerateHistoryItemZip, SaveImageAs, UpscaleImage } from '../../api/commands.gen';
import type { UpscaleCapabilities } from '../../api/types';
import { TipButton } from '../../components/TipButton';
import { useT } from '../../i18n';
import { fileSizeText } from '../../lib/format';
import { imageUrl } from '../../lib/urls';
import { confirmDialog } from '../../shell/dialogs';
import { errorMessage } from '../../shell/errors';
import { downloadUrl, openImageSaveFileDialog } from '../../shell/fileDialogs';
import { notify } from '../../shell/notices';
import { formatOf, itemSource, suggestedFileName, type PreviewItem } from './previewItems';

/** Clipboards take PNG: other formats are drawn anew as PNG first. */
async function asPng(blob: Blob): Promise<Blob> {
  if (blob.type === 'image/png') return blob;
  const bitmap = await createImageBitmap(blob);
  const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
  canvas.getContext('2d')?.drawImage(bitmap, 0, 0);
  return canvas.convertToBlob({ type: 'image/png' });
}

async function copyImage(item: PreviewItem): Promise<void> {
  try {
    const blob = await asPng(await (await fetch(itemSource(item))).blob());
    await navigator.clipboard.write([new ClipboardItem({ [blob.type]: blob })]);
  } catch (reason) {
    console.error('could not copy the image:', reason);
  }
}

async function saveAs(item: PreviewItem, t: ReturnType<typeof useT>): Promise<void> {
  const name = suggestedFileName(item.filename);
  const path = await openImageSaveFileDialog(name);
  if (path === null) {
    // No native dialog (the page runs in a browser): the browser saves it.
    downloadUrl(itemSource(item) || imageUrl(item.filename), name);
    return;
  }
  if (path === '') return;
  try {
    await SaveImageAs(item.id, path);
    notify(t('imageSaveSuccess'), 'success');
  } catch (reason) {
    notify(`${t('error')} ${errorMessage(reason)}`, 'error');
  }
}

interface ActionBarProps {
  item: PreviewItem;
  offer: UpscaleCapabilities;
  onDeleted: (imageId: number) => void;
}

export function ActionBar({ item, offer, onDeleted }: ActionBarProps) {
  const t = useT();
  const scales = offer.supported_scales ?? [];
  const stored = item.id > 0;

  const upscale = async (scale: number) => {
    try {
      await UpscaleImage(item.id, scale);
      notify(t('upscaleStarted'), 'info');
    } catch (reason) {
      notify(t('upscaleFailed', { error: errorMessage(reason) }), 'error');
    }
  };

  const remove = async () => {
    if (!(await confirmDialog(t('confirmDeleteTitle'), t('confirmDeleteMessage'), t('cancel'), t('delete'), true))) return;
    try {
      await DeleteSingleImage(item.id);
      onDeleted(item.id);
    } catch (reason) {
      notify(`${t('imageDeleteError')} ${errorMessage(reason)}`, 'error');
    }
  };

  return (
    <div className="studio-action-bar" role="toolbar" aria-label={t('images')}>
      {stored && (
        <TipButton tip={t('saveImage')} variant="link" size="sm" onClick={() => void saveAs(item, t)}>
          <i className="bi bi-download" aria-hidden="true" />
        </TipButton>
      )}
      <TipButton tip={t('copyImageTooltip')} variant="link" size="sm" onClick={() => void copyImage(item)}>
        <i className="bi bi-clipboard" aria-hidden="true" />
      </TipButton>
      {stored && offer.available && scales.length === 1 && (
        <TipButton tip={`${t('upscale')} (${scales[0] ?? 4}x)`} variant="link" size="sm" onClick={() => void upscale(scales[0] ?? 4)}>
          <i className="bi bi-arrows-angle-expand" aria-hidden="true" />
        </TipButton>
      )}
      {stored && offer.available && scales.length > 1 && (
        <Dropdown drop="up">
          <Dropdown.Toggle variant="link" size="sm" aria-label={t('upscale')} title={t('upscale')}>
            <i className="bi bi-arrows-angle-expand" aria-hidden="true" />
          </Dropdown.Toggle>
          <Dropdown.Menu>
            {scales.map((scale) => (
              <Dropdown.Item key={scale} as="button" onClick={() => void upscale(scale)}>
                {`${scale}x`}
              </Dropdown.Item>
            ))}
          </Dropdown.Menu>
        </Dropdown>
      )}
      {stored && (
        <TipButton tip={t('delete')} variant="link" size="sm" className="text-danger" onClick={() => void remove()}>
          <i className="bi bi-trash" aria-hidden="true" />
        </TipButton>
      )}
    </div>
  );
}

interface InfoBarProps {
  item: PreviewItem;
  /** The entry whose archive the archive button makes; null without images. */
  archiveId: number | null;
}

export function InfoBar({ item, archiveId }: InfoBarProps) {
  const t = useT();
  const navigate = useNavigate();
  const format = formatOf(item.filename);

  const archive = async () => {
    if (!archiveId) return;
    try {
      const path = await GenerateHistoryItemZip(archiveId);
      notify(`${t('imageSaveSuccess')} ${path}`, 'success');
    } catch (reason) {
      console.error('could not write the archive:', reason);
      notify(t('error'), 'error');
    }
  };

  return (
    <div className="studio-info-bar">
      {item.width > 0 && item.height > 0 && <span>{`${item.width}x${item.height}`}</span>}
      {item.created_at && <span>{new Date(item.created_at).toLocaleString()}</span>}
      {format && <span>{(item.file_size ?? 0) > 0 ? `${format} (${fileSizeText(item.file_size)})` : format}</span>}
      <span className="ms-auto d-flex gap-1">
        {archiveId !== null && (
          <TipButton tip={t('downloadZip')} variant="outline-secondary" size="sm" onClick={() => void archive()}>
            <i className="bi bi-file-earmark-zip" aria-hidden="true" />
          </TipButton>
        )}
        {item.id > 0 && (
          <TipButton tip={t('viewDetails')} variant="outline-secondary" size="sm" onClick={() => navigate(`/image/${item.id}`)}>
            <i className="bi bi-info-circle" aria-hidden="true" />
          </TipButton>
        )}
      </span>
    </div>
  );
}
