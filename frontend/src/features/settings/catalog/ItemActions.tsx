// The switch, edit and delete controls that anchor and size cards share.
import { Form } from 'react-bootstrap';
import { TipButton } from '../../../components/TipButton';
import { useT } from '../../../i18n';

interface Props {
  id: string;
  name: string;
  enabled: boolean;
  onToggle: () => void;
  onEdit: () => void;
  onDelete: () => void;
}

export function ItemActions({ id, name, enabled, onToggle, onEdit, onDelete }: Props) {
  const t = useT();
  const state = enabled ? t('enabled') : t('disabled');
  return (
    <div className="d-flex align-items-center gap-1 flex-shrink-0">
      <Form.Check
        type="switch"
        id={id}
        checked={enabled}
        onChange={onToggle}
        title={state}
        aria-label={`${name}: ${state}`}
        className="me-2"
      />
      <TipButton tip={t('edit')} size="sm" variant="outline-secondary" onClick={onEdit}>
        <i className="bi bi-pencil" aria-hidden="true" />
      </TipButton>
      <TipButton tip={t('delete')} size="sm" variant="outline-danger" onClick={onDelete}>
        <i className="bi bi-trash" aria-hidden="true" />
      </TipButton>
    </div>
  );
}
