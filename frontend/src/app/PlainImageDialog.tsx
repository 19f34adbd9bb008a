// Shows a dropped or pasted image with its size, until the analysis dialog takes this slot.
import { useState } from 'react';
import { Button, Modal } from 'react-bootstrap';
import { useT } from '../i18n';

export function PlainImageDialog({ imageDataUrl, onClose }: { imageDataUrl: string; onClose: () => void }) {
  const t = useT();
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  return (
    <Modal show onHide={onClose} centered size="lg">
      <Modal.Header closeButton>
        <Modal.Title>{t('analyzeImageSelection')}</Modal.Title>
      </Modal.Header>
      <Modal.Body className="text-center">
        <img
          src={imageDataUrl}
          alt=""
          className="img-fluid rounded"
          style={{ maxHeight: '60vh' }}
          onLoad={(e) => setSize({ w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
        />
        {size && <p className="mt-2 mb-0 text-body-secondary" data-testid="pasted-size">{`${size.w} x ${size.h}`}</p>}
      </Modal.Body>
      <Modal.Footer>
        <Button variant="secondary" onClick={onClose}>
          {t('close')}
        </Button>
      </Modal.Footer>
    </Modal>
  );
}
