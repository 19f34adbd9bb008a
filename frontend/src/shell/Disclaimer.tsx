import { useState } from 'react';
import { Button } from 'react-bootstrap';
import { Dialog } from '../components/Dialog';
import { useT } from '../i18n';
import { readStored, STORAGE_KEYS, writeStored } from '../lib/storage';

/**
 * Shown on the first start until accepted; it cannot be dismissed otherwise. It opens
 * before anything had the focus, so there is nothing to give the focus back to when it
 * closes: doing so at the end of its fade would take it from the field the person
 * went on to. Once accepted, the keyboard goes at once to `onAccepted`'s choice (the
 * Studio's prompt), while the notice fades out.
 */
export function Disclaimer({ onAccepted }: { onAccepted?: () => void }) {
  const t = useT();
  const [show, setShow] = useState(() => readStored(STORAGE_KEYS.disclaimer) === null);
  const accept = () => {
    writeStored(STORAGE_KEYS.disclaimer, 'true');
    setShow(false);
    onAccepted?.();
  };
  return (
    <Dialog show={show} size="lg" backdrop="static" keyboard={false} restoreFocus={false} centered aria-labelledby="disclaimer-title">
      <Dialog.Header className="bg-warning text-dark">
        <Dialog.Title id="disclaimer-title">
          <i className="bi bi-exclamation-triangle-fill me-2" aria-hidden="true" />
          {t('disclaimerTitle')}
        </Dialog.Title>
      </Dialog.Header>
      <Dialog.Body className="disclaimer-body">
        <section>
          <h2 className="h5">
            <i className="bi bi-shield-check me-2 text-primary" aria-hidden="true" />
            {t('ethicalUseTitle')}
          </h2>
          <p>{t('ethicalUseText')}</p>
        </section>
        <section>
          <h2 className="h5">
            <i className="bi bi-info-circle me-2 text-primary" aria-hidden="true" />
            {t('liabilityTitle')}
          </h2>
          <p className="mb-0">{t('liabilityText')}</p>
        </section>
      </Dialog.Body>
      <Dialog.Footer>
        <Button variant="primary" size="lg" className="w-100" onClick={accept}>
          {t('acceptDisclaimer')}
        </Button>
      </Dialog.Footer>
    </Dialog>
  );
}
