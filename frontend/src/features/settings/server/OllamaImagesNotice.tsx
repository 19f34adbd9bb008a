// On the Ollama page: what it means that the configured Ollama no longer makes
// images (releases from 0.32.6 on), and the way to the image server settings.
// Reads the connection monitor's status of the saved server, fresh on opening.
import { useEffect } from 'react';
import { Alert } from 'react-bootstrap';
import { Link } from 'react-router';
import { useT } from '../../../i18n';
import { checkConnection, IMAGE_SERVER_SETTINGS, useConnection } from '../../../shell/connection';

export function OllamaImagesNotice() {
  const t = useT();
  const status = useConnection((s) => s.status);
  useEffect(() => {
    void checkConnection();
  }, []);
  if (!status.is_reachable || status.image_generation !== 'removed') return null;
  return (
    <Alert variant="warning" className="mb-4" data-testid="ollama-images-removed">
      <Alert.Heading as="h2" className="h6">
        <i className="bi bi-exclamation-triangle-fill me-2" aria-hidden="true" />
        {t('ollamaNoImagesTitle')}
      </Alert.Heading>
      <p className="mb-2">{t('ollamaNoImagesText')}</p>
      {status.version && <p className="small mb-2">{t('ollamaVersion', { version: status.version })}</p>}
      <Link className="btn btn-warning btn-sm" to={IMAGE_SERVER_SETTINGS}>
        <i className="bi bi-hdd-network me-1" aria-hidden="true" />
        {t('openImageServerSettings')}
      </Link>
    </Alert>
  );
}
