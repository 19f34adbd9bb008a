// Moves one entry to another folder. The choice starts at the entry's folder;
// "Move" stays disabled until another folder is chosen.
import { useEffect, useState } from 'react';
import { Button, ListGroup } from 'react-bootstrap';
import { Dialog } from '../../components/Dialog';
import { MovePromptHistoryToFolder } from '../../api/commands.gen';
import type { Folder, ImageDetails } from '../../api/types';
import { useT } from '../../i18n';
import { notify } from '../../shell/notices';
import { DEFAULT_FOLDER, folderOf } from '../../lib/folders';

interface MoveDialogProps {
  /** The entry to move; null keeps the dialog closed. */
  entry: ImageDetails | null;
  folders: readonly Folder[];
  onClose: () => void;
  onMoved: (entryId: number, folderId: number) => void;
}

export function MoveDialog({ entry, folders, onClose, onMoved }: MoveDialogProps) {
  const t = useT();
  const current = entry ? folderOf(entry) : DEFAULT_FOLDER;
  const [chosen, setChosen] = useState(current);
  const [busy, setBusy] = useState(false);
  useEffect(() => setChosen(current), [entry, current]);

  const move = async () => {
    if (!entry) return;
    setBusy(true);
    try {
      await MovePromptHistoryToFolder(entry.id, chosen);
      onClose();
      onMoved(entry.id, chosen);
      notify(t('updated'), 'success');
    } catch (e) {
      console.error('could not move the history entry:', e);
      notify(t('error'), 'error');
    } finally {
      setBusy(false);
    }
  };

  return (
    <Dialog show={entry !== null} onHide={onClose} centered aria-labelledby="history-move-title">
      <Dialog.Header closeButton closeLabel={t('close')}>
        <Dialog.Title id="history-move-title">{t('moveToFolder')}</Dialog.Title>
      </Dialog.Header>
      <Dialog.Body>
        <p className="mb-2" id="history-move-label">
          {t('selectFolder')}
        </p>
        <ListGroup role="radiogroup" aria-labelledby="history-move-label" className="history-move-list">
          {folders.map((f) => (
            <ListGroup.Item
              key={f.id}
              action
              as="button"
              type="button"
              role="radio"
              aria-checked={chosen === f.id}
              active={chosen === f.id}
              onClick={() => setChosen(f.id)}
            >
              <i className={`bi ${chosen === f.id ? 'bi-folder-check' : 'bi-folder'} me-2`} aria-hidden="true" />
              {f.name}
            </ListGroup.Item>
          ))}
        </ListGroup>
      </Dialog.Body>
      <Dialog.Footer>
        <Button variant="secondary" onClick={onClose}>
          {t('cancel')}
        </Button>
        <Button variant="primary" disabled={busy || chosen === current} onClick={() => void move()}>
          {t('move')}
        </Button>
      </Dialog.Footer>
    </Dialog>
  );
}
