// A warning above the generating buttons while the chosen model would go to an
// Ollama server that no longer makes images (releases from 0.32.6 on). It does
// not stop the job: a later Ollama may bring image generation back, and the
// backend clears the mark after the first success.
import { Alert } from 'react-bootstrap';
import { Link } from 'react-router';
import { useT } from '../../i18n';
import { IMAGE_SERVER_SETTINGS, useConnection } from '../../shell/connection';
import { useConfig, useModels } from './data';
import { effectiveModel, goesToOllama } from './rules';
import { useStudio } from './studioStore';

export function OllamaWarning() {
  const t = useT();
  const removed = useConnection((s) => s.status.is_reachable && s.status.image_generation === 'removed');
  const config = useConfig().data;
  const { models, defaultModel } = useModels();
  const model = effectiveModel(useStudio((s) => s.panel.model), defaultModel, models);
  if (!removed || !goesToOllama(model, config)) return null;
  return (
    <Alert variant="warning" className="studio-ollama-warning small py-2 px-3 mb-2" data-testid="ollama-warning">
      <p className="mb-1">
        <i className="bi bi-exclamation-triangle-fill me-1" aria-hidden="true" />
        {t('ollamaNoImagesStudio', { model })}
      </p>
      <Link className="alert-link" to={IMAGE_SERVER_SETTINGS}>
        <i className="bi bi-hdd-network me-1" aria-hidden="true" />
        {t('openImageServerSettings')}
      </Link>
    </Alert>
  );
}
