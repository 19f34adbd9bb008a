import { Badge, OverlayTrigger, Tooltip } from 'react-bootstrap';
import { useT } from '../i18n';
import { useConnection } from './connection';

/** Green when the server is reachable with its model, amber without the model, red when unreachable. */
export function ConnectionBadge() {
  const t = useT();
  const status = useConnection((s) => s.status);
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
