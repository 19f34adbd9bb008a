// Moves the selection to a folder chosen from a list: the keyboard's way to do
// what dragging cards onto a folder does. After the move the selection is gone,
// so the focus goes to the target folder in the sidebar.
import { useState, type FormEvent } from 'react';
import { Button, Form } from 'react-bootstrap';
import type { Folder } from '../../api/types';
import { useT } from '../../i18n';
import { notify } from '../../shell/notices';
import { moveEntries, useOrganizer } from './organizerStore';

export function MoveSelection({ folders }: { folders: readonly Folder[] }) {
  const t = useT();
  const [target, setTarget] = useState('');
  const [busy, setBusy] = useState(false);

  const move = async (e: FormEvent) => {
    e.preventDefault();
    const folder = folders.find((f) => String(f.id) === target);
    const ids = [...useOrganizer.getState().selected];
    if (!folder || ids.length === 0) return;
    setBusy(true);
    const moved = await moveEntries(ids, folder.id);
    setBusy(false);
    if (!moved) return;
    notify(t('movedImagesToFolder', { count: ids.length, folderName: folder.name }), 'success');
    document.querySelector<HTMLElement>(`[data-folder-id="${folder.id}"] .organizer-folder`)?.focus();
  };

  return (
    <Form className="organizer-move mb-3" onSubmit={(e) => void move(e)}>
      <Form.Label htmlFor="organizer-move-target" className="h6 d-block">
        {t('moveToFolder')}
      </Form.Label>
      <div className="organizer-add-tag">
        <Form.Select id="organizer-move-target" size="sm" value={target} onChange={(e) => setTarget(e.target.value)}>
          <option value="" disabled>
            {t('selectFolder')}
          </option>
          {folders.map((f) => (
            <option key={f.id} value={f.id}>
              {f.name}
            </option>
          ))}
        </Form.Select>
        <Button type="submit" size="sm" disabled={busy || target === ''}>
          {t('move')}
        </Button>
      </div>
    </Form>
  );
}
