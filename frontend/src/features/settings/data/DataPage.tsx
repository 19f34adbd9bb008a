import { useState } from 'react';
import { Button, Spinner } from 'react-bootstrap';
import {
  ExportHistoryAsJSON,
  ExportHistoryToFile,
  ImportHistoryFromFile,
  ImportHistoryFromJSON,
  ImportShowcaseRecipes,
} from '../../../api/commands.gen';
import { useQueryClient } from '@tanstack/react-query';
import { queryKeys } from '../../../api/queryKeys';
import { useT } from '../../../i18n';
import { errorMessage } from '../../../shell/errors';
import { downloadText, openHistorySaveFileDialog, openJsonFileDialog, pickTextFile } from '../../../shell/fileDialogs';
import { notify } from '../../../shell/notices';
import { SettingsCard } from '../ConfigPageShell';
import { exportFileName } from './dataRules';
import { ImageFolderCard } from './ImageFolderCard';
import { ImportCard } from './ImportCard';

/** A button that shows a spinner while its action runs and cannot be pressed twice. */
function ActionButton({ icon, label, run }: { icon: string; label: string; run: () => Promise<void> }) {
  const [busy, setBusy] = useState(false);
  return (
    <Button
      variant="outline-primary"
      disabled={busy}
      onClick={() => {
        setBusy(true);
        void run().finally(() => setBusy(false));
      }}
    >
      {busy ? <Spinner size="sm" animation="border" className="me-2" aria-hidden="true" /> : <i className={`bi ${icon} me-2`} aria-hidden="true" />}
      {label}
    </Button>
  );
}

/** "/settings/data": showcase recipes, the image folder, images from other tools, export and import. */
export function DataPage() {
  const t = useT();
  const queryClient = useQueryClient();

  const importShowcase = async () => {
    try {
      const added = await ImportShowcaseRecipes();
      if (added > 0) notify(t('showcaseImported', { count: added }), 'success');
      else notify(t('showcaseAlreadyImported'), 'info');
    } catch (reason) {
      notify(`${t('showcaseImportFailed')} ${errorMessage(reason)}`, 'error');
    }
  };

  const exportHistory = async () => {
    const name = exportFileName(new Date());
    try {
      const path = await openHistorySaveFileDialog(name);
      if (path === '') return;
      if (path === null) {
        // No native dialog here: the browser saves the file.
        downloadText(name, await ExportHistoryAsJSON());
      } else {
        await ExportHistoryToFile(path);
      }
      notify(t('historyExportSuccess'), 'success');
    } catch (reason) {
      notify(t('historyExportFailed') + errorMessage(reason), 'error');
    }
  };

  const importHistory = async () => {
    try {
      const path = await openJsonFileDialog();
      if (path === '') return;
      let summary: string;
      if (path === null) {
        const text = await pickTextFile();
        if (text === null) return;
        summary = await ImportHistoryFromJSON(text);
      } else {
        summary = await ImportHistoryFromFile(path);
      }
      notify(summary || t('historyImportSuccess'), summary ? 'info' : 'success');
      void queryClient.invalidateQueries({ queryKey: queryKeys.history });
    } catch (reason) {
      notify(t('historyImportFailed') + errorMessage(reason), 'error');
    }
  };

  return (
    <>
      <h1 className="h3 mb-4">{t('dataManagement')}</h1>
      <SettingsCard title={t('showcaseRecipes')}>
        <p className="text-body-secondary small">{t('showcaseRecipesDescription')}</p>
        <ActionButton icon="bi-stars" label={t('showcaseImport')} run={importShowcase} />
      </SettingsCard>
      <ImageFolderCard />
      <ImportCard />
      <div className="row g-4">
        <div className="col-md-6">
          <SettingsCard title={t('exportHistory')} className="h-100 mb-0">
            <p className="text-body-secondary small">{t('dataManagementExportHistoryDescription')}</p>
            <ActionButton icon="bi-download" label={t('exportHistory')} run={exportHistory} />
          </SettingsCard>
        </div>
        <div className="col-md-6">
          <SettingsCard title={t('importHistory')} className="h-100 mb-0">
            <p className="text-body-secondary small">{t('dataManagementImportHistoryDescription')}</p>
            <ActionButton icon="bi-upload" label={t('importHistory')} run={importHistory} />
          </SettingsCard>
        </div>
      </div>
    </>
  );
}
