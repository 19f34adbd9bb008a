// The analysis dialog: a dropped or pasted image, an optional region of it, and
// the queued analysis that turns it into a prompt or into a new brand anchor.
import { useRef, useState } from 'react';
import { Alert, Button, Spinner } from 'react-bootstrap';
import { Dialog } from '../../components/Dialog';
import { QueueAnalyzeImage } from '../../api/commands.gen';
import { useT } from '../../i18n';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';
import { cutOut } from './cutout';
import { dataUrlBase64, isRegion, naturalRect, type Size } from './region';
import { RegionSelector, type Selection } from './RegionSelector';
import { StyleNameForm } from './StyleNameForm';
import './analysis.css';

/** The Studio's analysis slot, repeated here so that this feature never imports the Studio. */
export interface AnalysisDialogProps {
  /** The image as a data URL, already within 1600 x 1600 pixels. */
  imageDataUrl: string;
  onClose: () => void;
}

export function AnalysisDialog({ imageDataUrl, onClose }: AnalysisDialogProps) {
  const t = useT();
  const image = useRef<HTMLImageElement>(null);
  const extractButton = useRef<HTMLButtonElement>(null);
  const [selection, setSelection] = useState<Selection | null>(null);
  const [natural, setNatural] = useState<Size | null>(null);
  const [broken, setBroken] = useState(false);
  const [askingName, setAskingName] = useState(false);
  const [busy, setBusy] = useState(false);
  const region = selection && isRegion(selection.rect) ? selection : null;

  /** The image to send: the selected region at full resolution, else the whole image. */
  const imageToSend = (): string => {
    if (region && natural && image.current) {
      return cutOut(image.current, naturalRect(region.rect, region.displayed, natural));
    }
    return dataUrlBase64(imageDataUrl);
  };

  const queue = async (mode: 'full' | 'style', styleName = '') => {
    if (busy) return;
    let data: string;
    try {
      data = imageToSend();
    } catch (e) {
      console.error('cutting out the region failed:', e);
      notify(t('failedToProcess'), 'error');
      return;
    }
    setBusy(true);
    try {
      await QueueAnalyzeImage(data, mode, styleName);
      notify(t('addedToQueue'), 'info');
      onClose();
    } catch (e) {
      notify(`${t('failedToQueue')}: ${errorMessage(e)}`, 'error');
      setBusy(false);
    }
  };

  const closeNameForm = () => {
    setAskingName(false);
    extractButton.current?.focus();
  };

  // Escape undoes the innermost thing first: the name form, then the
  // selection, and only then closes the dialog.
  const onEscape = (e: KeyboardEvent) => {
    if (askingName) {
      e.preventDefault();
      closeNameForm();
    } else if (selection) {
      e.preventDefault();
      setSelection(null);
    }
  };

  return (
    <Dialog
      show
      onHide={onClose}
      onEscapeKeyDown={onEscape}
      size="lg"
      centered
      scrollable
      className="analysis-dialog"
      aria-labelledby="analysis-title"
    >
      <Dialog.Header closeButton closeLabel={t('close')}>
        <Dialog.Title id="analysis-title">{t('analyzeImageSelection')}</Dialog.Title>
      </Dialog.Header>
      <Dialog.Body>
        <p className="text-body-secondary small mb-2">{t('analyzeSelectionHint')}</p>
        {broken ? (
          <Alert variant="danger">{t('failedToProcess')}</Alert>
        ) : (
          <RegionSelector
            src={imageDataUrl}
            alt={t('analyzeImageSelection')}
            imageRef={image}
            selection={selection}
            onSelect={setSelection}
            onLoad={setNatural}
            onError={() => setBroken(true)}
          />
        )}
        <p className="analysis-status" role="status" data-testid="analysis-status">
          <i className={`bi ${region ? 'bi-bounding-box' : 'bi-image'} me-1`} aria-hidden />
          {region ? t('regionSelected') : t('fullImageSelected')}
        </p>
        {askingName && (
          <StyleNameForm busy={busy} onSubmit={(name) => void queue('style', name)} onCancel={closeNameForm} />
        )}
      </Dialog.Body>
      <Dialog.Footer>
        <Button variant="secondary" onClick={onClose}>
          {t('cancel')}
        </Button>
        <Button
          ref={extractButton}
          variant="outline-primary"
          onClick={() => setAskingName(true)}
          disabled={busy || broken}
        >
          <i className="bi bi-palette me-1" aria-hidden />
          {t('extractStyle')}
        </Button>
        <Button variant="primary" onClick={() => void queue('full')} disabled={busy || broken}>
          {busy ? (
            <Spinner animation="border" size="sm" className="me-1" aria-hidden />
          ) : (
            <i className="bi bi-stars me-1" aria-hidden />
          )}
          {region ? t('analyzeRegion') : t('analyzeFullImage')}
        </Button>
      </Dialog.Footer>
    </Dialog>
  );
}
