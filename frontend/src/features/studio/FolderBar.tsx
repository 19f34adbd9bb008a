// The folder select above the prompt, its manager, and the pin that keeps the
// prompt when the folder changes.
import { useState } from 'react';
import { Form } from 'react-bootstrap';
import { TipButton } from '../../components/TipButton';
import { useT } from '../../i18n';
import { readStored, STORAGE_KEYS, writeStored } from '../../lib/storage';
import { chooseFolder } from './actions';
import { useFolders } from './data';
import { FolderManager } from './FolderManager';
import { useStudio } from './studioStore';

const MANAGE = 'manage';

export function FolderBar() {
  const t = useT();
  const folders = useFolders().data ?? [];
  const folderId = useStudio((s) => s.folderId);
  const [managing, setManaging] = useState(false);
  const [keep, setKeep] = useState(() => readStored(STORAGE_KEYS.keepPromptOnFolderChange) === '1');

  const toggleKeep = () => {
    writeStored(STORAGE_KEYS.keepPromptOnFolderChange, keep ? '0' : '1');
    setKeep(!keep);
  };

  return (
    <div className="studio-folder-bar">
      <Form.Select
        size="sm"
        aria-label={t('folder')}
        value={folderId ?? 1}
        onChange={(e) => {
          if (e.target.value === MANAGE) setManaging(true);
          else void chooseFolder(Number(e.target.value));
        }}
      >
        {folders.map((f) => (
          <option key={f.id} value={f.id}>
            {f.name}
          </option>
        ))}
        {folders.length === 0 && <option value={folderId ?? 1}>{t('loading')}</option>}
        <option value={MANAGE}>{t('manageFoldersOption')}</option>
      </Form.Select>
      <TipButton
        tip={keep ? t('keepPromptOnFolderChangeOn') : t('keepPromptOnFolderChangeOff')}
        variant={keep ? 'primary' : 'outline-secondary'}
        size="sm"
        aria-pressed={keep}
        onClick={toggleKeep}
      >
        <i className={keep ? 'bi bi-pin-angle-fill' : 'bi bi-pin-angle'} aria-hidden="true" />
      </TipButton>
      {managing && <FolderManager onClose={() => setManaging(false)} />}
    </div>
  );
}
