import { useState } from 'react';
import { Button, Modal } from 'react-bootstrap';
import { useT } from '../i18n';
import { readStored, STORAGE_KEYS, writeStored } from '../lib/storage';

/** Shown on the first start until accepted; it cannot be dismissed otherwise. */
export function Disclaimer() {
  const t = useT();
  const [show, setShow] = useState(() => readStored(STORAGE_KEYS.disclaimer) === null);
  const accept = () => {
    writeStored(STORAGE_KEYS.disclaimer, 'true');
    setShow(false);
  };
  return (
    <Modal show={show} size="lg" backdrop="static" keyboard={false} centered aria-labelledby="disclaimer-title">
      <Modal.Header className="bg-warning text-dark">
        <Modal.Title id="disclaimer-title">
          <i className="bi bi-exclamation-triangle-fill me-2" aria-hidden="true" />
          {t('disclaimerTitle')}
        </Modal.Title>
      </Modal.Header>
      <Modal.Body className="disclaimer-body">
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
      </Modal.Body>
      <Modal.Footer>
        <Button variant="primary" size="lg" className="w-100" onClick={accept}>
          {t('acceptDisclaimer')}
        </Button>
      </Modal.Footer>
    </Modal>
  );
}
