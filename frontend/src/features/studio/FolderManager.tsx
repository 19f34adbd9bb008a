// "Manage Folders": create, rename and delete folders (folder 1 stays).
import { useQueryClient } from '@tanstack/react-query';
import { useState, type FormEvent } from 'react';
import { Button, Form, ListGroup } from 'react-bootstrap';
import { Dialog } from '../../components/Dialog';
import { CreateFolder, DeleteFolder, RenameFolder } from '../../api/commands.gen';
import { queryKeys } from '../../api/queryKeys';
import { TipButton } from '../../components/TipButton';
import { useT } from '../../i18n';
import { confirmDialog } from '../../shell/dialogs';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';
import { useFolders } from './data';

export function FolderManager({ onClose }: { onClose: () => void }) {
  const t = useT();
  const qc = useQueryClient();
  const folders = useFolders().data ?? [];
  const [newName, setNewName] = useState<string | null>(null);
  const [renaming, setRenaming] = useState<{ id: number; name: string } | null>(null);

  const reload = () => qc.invalidateQueries({ queryKey: queryKeys.folders });

  const create = async (e: FormEvent) => {
    e.preventDefault();
    const name = (newName ?? '').trim();
    if (name === '') return;
    try {
      await CreateFolder(name);
      notify(t('folderCreated'), 'success');
      setNewName(null);
    } catch (reason) {
      notify(t('errorCreatingFolder', { error: errorMessage(reason) }), 'error');
    }
    void reload();
  };

  const rename = async (e: FormEvent) => {
    e.preventDefault();
    if (!renaming || renaming.name.trim() === '') return;
    try {
      await RenameFolder(renaming.id, renaming.name.trim());
      notify(t('folderRenamed'), 'success');
      setRenaming(null);
    } catch (reason) {
      notify(t('errorRenamingFolder', { error: errorMessage(reason) }), 'error');
    }
    void reload();
  };

  const remove = async (id: number) => {
    if (!(await confirmDialog(t('delete'), t('confirmDeleteFolder'), t('cancel'), t('delete'), true))) return;
    try {
      await DeleteFolder(id);
      notify(t('folderDeleted'), 'success');
    } catch (reason) {
      notify(t('errorDeletingFolder', { error: errorMessage(reason) }), 'error');
    }
    void reload();
  };

  return (
    <Dialog aria-labelledby="folder-manager-title" show onHide={onClose} centered>
      <Dialog.Header closeButton closeLabel={t('close')}>
        <Dialog.Title id="folder-manager-title">{t('manageFolders')}</Dialog.Title>
      </Dialog.Header>
      <Dialog.Body>
        {newName === null ? (
          <Button variant="outline-primary" size="sm" className="mb-3" onClick={() => setNewName('')}>
            <i className="bi bi-folder-plus me-2" aria-hidden="true" />
            {t('newFolder')}
          </Button>
        ) : (
          <Form className="d-flex gap-2 mb-3" onSubmit={create}>
            <Form.Control
              size="sm"
              autoFocus
              placeholder={t('folderName')}
              aria-label={t('folderName')}
              value={newName}
              maxLength={200}
              onChange={(e) => setNewName(e.target.value)}
            />
            <Button type="submit" size="sm" disabled={newName.trim() === ''}>
              {t('create')}
            </Button>
            <Button variant="secondary" size="sm" onClick={() => setNewName(null)}>
              {t('cancel')}
            </Button>
          </Form>
        )}
        <ListGroup>
          {folders.map((f) => (
            <ListGroup.Item key={f.id} className="d-flex align-items-center gap-2">
              {renaming?.id === f.id ? (
                <Form className="d-flex gap-2 flex-grow-1" onSubmit={rename}>
                  <Form.Control
                    size="sm"
                    autoFocus
                    aria-label={t('rename')}
                    value={renaming.name}
                    maxLength={200}
                    onChange={(e) => setRenaming({ id: f.id, name: e.target.value })}
                  />
                  <Button type="submit" size="sm">
                    {t('save')}
                  </Button>
                  <Button variant="secondary" size="sm" onClick={() => setRenaming(null)}>
                    {t('cancel')}
                  </Button>
                </Form>
              ) : (
                <>
                  <i className="bi bi-folder2 text-body-secondary" aria-hidden="true" />
                  <span className="flex-grow-1 text-truncate" title={f.name}>
                    {f.name}
                  </span>
                  {f.id !== 1 && (
                    <>
                      <TipButton tip={t('rename')} variant="outline-secondary" size="sm" onClick={() => setRenaming({ id: f.id, name: f.name })}>
                        <i className="bi bi-pencil" aria-hidden="true" />
                      </TipButton>
                      <TipButton tip={t('delete')} variant="outline-danger" size="sm" onClick={() => void remove(f.id)}>
                        <i className="bi bi-trash" aria-hidden="true" />
                      </TipButton>
                    </>
                  )}
                </>
              )}
            </ListGroup.Item>
          ))}
        </ListGroup>
      </Dialog.Body>
      <Dialog.Footer>
        <Button variant="secondary" onClick={onClose}>
          {t('close')}
        </Button>
      </Dialog.Footer>
    </Dialog>
  );
}
