// The image server's type on the image API page: Auto-detect (the default) or one
// of the three APIs, and a Detect button that asks the server at the typed address
// which API it offers and shows what it found.
import { useState } from 'react';
import { Form } from 'react-bootstrap';
import { useFormContext } from 'react-hook-form';
import { DetectImageServer } from '../../../api/commands.gen';
import type { DetectedImageServer } from '../../../api/types';
import { useT } from '../../../i18n';
import { errorMessage } from '../../../shell/errors';
import { notify } from '../../../shell/notices';
import { IMAGE_API_KINDS, type ConfigForm, type ImageApiKind } from '../configForm';
import { BusyButton } from './parts';

const FIELD_ID = 'settings-image_api_kind';

export function ImageServerKind({ url, apiKey }: { url: string; apiKey: string }) {
  const t = useT();
  const { register } = useFormContext<ConfigForm>();
  const [detecting, setDetecting] = useState(false);
  const [found, setFound] = useState<DetectedImageServer | null>(null);
  const kindText = (kind: ImageApiKind) => t(`imageApiKind_${kind}`);

  const detect = async () => {
    if (url.trim() === '') {
      notify(t('enterImageApiUrl'), 'error');
      return;
    }
    setDetecting(true);
    setFound(null);
    try {
      setFound(await DetectImageServer(url.trim(), apiKey));
    } catch (reason) {
      notify(`${t('detectFailed')}: ${errorMessage(reason)}`, 'error');
    } finally {
      setDetecting(false);
    }
  };

  return (
    <Form.Group className="mb-3">
      <Form.Label htmlFor={FIELD_ID}>{t('imageApiKindLabel')}</Form.Label>
      <div className="d-flex gap-2 align-items-start">
        <Form.Select id={FIELD_ID} aria-describedby={`${FIELD_ID}-hint`} {...register('image_api_kind')}>
          {IMAGE_API_KINDS.map((kind) => (
            <option key={kind} value={kind}>
              {kindText(kind)}
            </option>
          ))}
        </Form.Select>
        <BusyButton busy={detecting} icon="bi-search" label={t('detectServer')} onClick={() => void detect()} />
      </div>
      <Form.Text id={`${FIELD_ID}-hint`} className="d-block">
        {t('imageApiKindHint')}
      </Form.Text>
      <div role="status" aria-live="polite">
        {found && (
          <div className="settings-detected mt-2" data-testid="detected-server">
            <div className="fw-semibold">
              <i className="bi bi-check-circle-fill text-success me-1" aria-hidden="true" />
              {t('detectedServer', { kind: kindText(found.kind) })}
            </div>
            {found.detail && <div className="small text-break">{found.detail}</div>}
            <div className="small text-body-secondary">{t('detectedModels', { count: (found.models ?? []).length })}</div>
          </div>
        )}
      </div>
    </Form.Group>
  );
}
