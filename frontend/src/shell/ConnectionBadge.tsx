import { Badge, OverlayTrigger, Tooltip } from 'react-bootstrap';
import { useNavigate } from 'react-router';
import { useT } from '../i18n';
import { IMAGE_SERVER_SETTINGS, useConnection } from './connection';

/**
 * Green when the server is reachable with its model, amber without the model or when
 * this Ollama no longer makes images (then a button to the image server settings),
 * red when unreachable.
 */
export function ConnectionBadge() {
  const t = useT();
  const navigate = useNavigate();
  const status = useConnection((s) => s.status);
  if (status.is_reachable && status.image_generation === 'removed') {
    const tip = status.version ? `${t('ollamaNoImagesTip')} ${t('ollamaVersion', { version: status.version })}` : t('ollamaNoImagesTip');
    return (
      <OverlayTrigger placement="bottom" overlay={<Tooltip>{tip}</Tooltip>}>
        <button
          type="button"
          className="badge rounded-pill text-bg-warning connection-badge connection-badge-button"
          aria-label={`${t('ollamaNoImages')}: ${t('openImageServerSettings')}`}
          onClick={() => navigate(IMAGE_SERVER_SETTINGS)}
        >
          <i className="bi bi-exclamation-triangle-fill me-1" aria-hidden="true" />
          {t('ollamaNoImages')}
        </button>
      </OverlayTrigger>
    );
  }
  const [bg, icon, label, tip] = status.is_reachable
    ? status.model_found
      ? ['success', 'bi-circle-fill', t('online'), t('ollamaOnlineReady')]
      : ['warning', 'bi-exclamation-circle-fill', t('modelMissing'), status.selected_model]
    : ['danger', 'bi-x-circle-fill', t('offline'), status.error ?? ''];
  const badge = (
    <Badge bg={bg} text={bg === 'warning' ? 'dark' : undefined} pill className="connection-badge" tabIndex={tip ? 0 : undefined}>
      <i className={`bi ${icon} me-1`} aria-hidden="true" />
      {label}
    </Badge>
  );
  if (!tip) return badge;
  return (
    <OverlayTrigger placement="bottom" overlay={<Tooltip>{tip}</Tooltip>}>
      {badge}
    </OverlayTrigger>
  );
}
