// The folder column: create, rename and delete folders, pick the open one, and
// drop dragged cards on a folder to move them there.
import { type DragEvent, type KeyboardEvent } from 'react';
import { Badge, Form } from 'react-bootstrap';
import type { Folder } from '../../api/types';
import { TipButton } from '../../components/TipButton';
import { useT } from '../../i18n';
import { droppedIds } from './organizerRules';
import { createFolder, deleteFolder, moveEntries, openFolder, renameFolder, useOrganizer } from './organizerStore';

export const DRAG_TYPE = 'application/json';

function keys(confirm: () => void, cancel: () => void) {
  return (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      confirm();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      cancel();
    }
  };
}

interface FolderSidebarProps {
  folders: readonly Folder[];
  counts: ReadonlyMap<number, number>;
  total: number;
  tags: readonly string[];
}

export function FolderSidebar({ folders, counts, total, tags }: FolderSidebarProps) {
  const t = useT();
  const open = useOrganizer((s) => s.openFolder);
  const newFolder = useOrganizer((s) => s.newFolder);
  const rename = useOrganizer((s) => s.rename);
  const busy = useOrganizer((s) => s.folderBusy);
  const dragOver = useOrganizer((s) => s.dragOver);
  const set = useOrganizer.setState;

  const dropProps = (folderId: number) => ({
    onDragOver: (e: DragEvent) => {
      if (!e.dataTransfer.types.includes(DRAG_TYPE)) return;
      e.preventDefault();
      e.dataTransfer.dropEffect = 'move';
      if (dragOver !== folderId) set({ dragOver: folderId });
    },
    onDragLeave: () => set((s) => (s.dragOver === folderId ? { dragOver: null } : s)),
    onDrop: (e: DragEvent) => {
      e.preventDefault();
      void moveEntries(droppedIds(e.dataTransfer.getData(DRAG_TYPE)), folderId);
    },
  });

  const closeNew = () => set({ newFolder: { shown: false, name: '' } });

  return (
    <nav className="organizer-sidebar" aria-label={t('folders')}>
      <div className="organizer-sidebar-head">
        <h2 className="h6 mb-0">{t('folders')}</h2>
        <TipButton tip={t('newFolder')} variant="outline-primary" size="sm" onClick={() => set({ newFolder: { shown: true, name: '' } })}>
          <i className="bi bi-plus-lg" aria-hidden="true" />
        </TipButton>
      </div>
      {newFolder.shown && (
        <div className="organizer-inline-form">
          <Form.Control
            size="sm"
            autoFocus
            placeholder={t('folderName')}
            aria-label={t('folderName')}
            value={newFolder.name}
            onChange={(e) => set({ newFolder: { shown: true, name: e.target.value } })}
            onKeyDown={keys(() => void createFolder(), closeNew)}
          />
          <TipButton tip={t('create')} size="sm" variant="success" disabled={busy || !newFolder.name.trim()} onClick={() => void createFolder()}>
            <i className="bi bi-check-lg" aria-hidden="true" />
          </TipButton>
          <TipButton tip={t('cancel')} size="sm" variant="outline-secondary" onClick={closeNew}>
            <i className="bi bi-x-lg" aria-hidden="true" />
          </TipButton>
        </div>
      )}
      <ul className="organizer-folders">
        <li>
          <button type="button" className={`organizer-folder${open === null ? ' is-open' : ''}`} aria-current={open === null || undefined} onClick={() => openFolder(null)}>
            <i className="bi bi-images" aria-hidden="true" />
            <span className="organizer-folder-name">{t('allImages')}</span>
            <Badge bg="secondary" pill>
              {total}
            </Badge>
          </button>
        </li>
        {folders.map((f) =>
          rename?.folderId === f.id ? (
            <li key={f.id} className="organizer-inline-form">
              <Form.Control
                size="sm"
                autoFocus
                aria-label={t('rename')}
                value={rename.name}
                onChange={(e) => set({ rename: { folderId: f.id, name: e.target.value } })}
                onKeyDown={keys(() => void renameFolder(), () => set({ rename: null }))}
              />
              <TipButton tip={t('save')} size="sm" variant="success" disabled={busy || !rename.name.trim()} onClick={() => void renameFolder()}>
                <i className="bi bi-check-lg" aria-hidden="true" />
              </TipButton>
              <TipButton tip={t('cancel')} size="sm" variant="outline-secondary" onClick={() => set({ rename: null })}>
                <i className="bi bi-x-lg" aria-hidden="true" />
              </TipButton>
            </li>
          ) : (
            <li key={f.id} className={`organizer-folder-item${dragOver === f.id ? ' is-drop-target' : ''}`} data-folder-id={f.id} {...dropProps(f.id)}>
              <button type="button" className={`organizer-folder${open === f.id ? ' is-open' : ''}`} aria-current={open === f.id || undefined} onClick={() => openFolder(f.id)}>
                <i className={`bi ${open === f.id ? 'bi-folder2-open' : 'bi-folder'}`} aria-hidden="true" />
                <span className="organizer-folder-name">{f.name}</span>
                <Badge bg="secondary" pill>
                  {counts.get(f.id) ?? 0}
                </Badge>
              </button>
              {f.id !== 1 && (
                <span className="organizer-folder-actions">
                  <TipButton tip={t('rename')} size="sm" variant="link" disabled={busy} onClick={() => set({ rename: { folderId: f.id, name: f.name } })}>
                    <i className="bi bi-pencil" aria-hidden="true" />
                  </TipButton>
                  <TipButton tip={t('delete')} size="sm" variant="link" className="text-danger" disabled={busy} onClick={() => void deleteFolder(f.id)}>
                    <i className="bi bi-trash" aria-hidden="true" />
                  </TipButton>
                </span>
              )}
            </li>
          ),
        )}
      </ul>
      {tags.length > 0 && (
        <div className="organizer-known-tags">
          <h2 className="h6">{t('tags')}</h2>
          <div className="organizer-tag-list">
            {tags.map((tag) => (
              <span key={tag} className="badge organizer-soft-badge">
                {tag}
              </span>
            ))}
          </div>
        </div>
      )}
    </nav>
  );
}
