// The frame of the brand anchor and image size pages: a heading with its add
// button, cards that fade while switched off, and the delete question.
import type { ReactNode } from 'react';
import { Button } from 'react-bootstrap';
import { t } from '../../../i18n';
import { confirmDialog } from '../../../shell/dialogs';

export function CatalogHeader({ title, addLabel, onAdd }: { title: string; addLabel: string; onAdd?: () => void }) {
  return (
    <div className="d-flex justify-content-between align-items-center flex-wrap gap-2 mb-4">
      <h1 className="h3 mb-0">{title}</h1>
      {onAdd && (
        <Button onClick={onAdd}>
          <i className="bi bi-plus-lg me-2" aria-hidden="true" />
          {addLabel}
        </Button>
      )}
    </div>
  );
}

interface ItemProps {
  enabled: boolean;
  testId: string;
  /** The switch, edit and delete controls. */
  actions: ReactNode;
  children: ReactNode;
  align?: 'start' | 'center';
}

export function CatalogItem({ enabled, testId, actions, children, align = 'start' }: ItemProps) {
  return (
    <li className={`card settings-item ${enabled ? '' : 'settings-item-off'}`} data-testid={testId}>
      <div className={`card-body d-flex gap-3 align-items-${align}`}>
        {children}
        {actions}
      </div>
    </li>
  );
}

/** True when the user confirmed deleting an item. */
export function askDelete(): Promise<boolean> {
  return confirmDialog(t('delete'), t('confirmDelete'), t('cancel'), t('delete'), true);
}
