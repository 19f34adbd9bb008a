// "Import images from a folder": the folder dialog of the window, or a folder
// upload in the browser; a progress bar with counts, time left and Cancel while
// it runs (the rest of the app stays usable); the counts and the skipped files
// at the end.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { Button, ProgressBar, Spinner } from 'react-bootstrap';
import { useT } from '../../../i18n';
import { selectImportFolder } from '../../../shell/fileDialogs';
import { SettingsCard } from '../ConfigPageShell';
import { leftText, secondsLeft } from './importRules';
import { cancelImport, importFolder, importUpload, useImport, type ImportState } from './importStore';

/** The present time, moved on each second: the time left follows it. */
function useSecondClock(): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, []);
  return now;
}

function Progress({ state }: { state: ImportState }) {
  const t = useT();
  const now = useSecondClock();
  const percent = state.total > 0 ? Math.round((state.done / state.total) * 100) : 0;
  const left = secondsLeft(now - state.startedAt, state.done, state.total);
  return (
    <div className="mb-3" data-testid="import-progress">
      {/* The inner bar carries the progressbar role, so the name goes on it. */}
      <ProgressBar>
        <ProgressBar now={percent} animated={state.total === 0} label={state.total > 0 ? `${percent}%` : undefined} aria-label={t('importProgress')} />
      </ProgressBar>
      <div className="d-flex flex-wrap gap-2 align-items-center small mt-2" role="status" aria-live="polite">
        <span>{state.total > 0 ? t('importCounts', { done: state.done, total: state.total }) : t('importCounting')}</span>
        {left !== null && <span className="text-body-secondary">· {t('importTimeLeft', { time: leftText(left) })}</span>}
      </div>
      {state.current && (
        <div className="small text-body-secondary text-truncate" title={state.current}>
          {state.current}
        </div>
      )}
      <Button className="mt-2" size="sm" variant="outline-danger" disabled={state.stopping} onClick={cancelImport}>
        {state.stopping ? <Spinner size="sm" animation="border" className="me-1" aria-hidden="true" /> : <i className="bi bi-x-circle me-1" aria-hidden="true" />}
        {state.stopping ? t('importStopping') : t('cancel')}
      </Button>
    </div>
  );
}

function Summary({ state }: { state: ImportState }) {
  const t = useT();
  const result = state.result;
  if (!result) return null;
  const skipped = result.skipped ?? [];
  return (
    <div className="mb-3" data-testid="import-result">
      <p className="mb-1">
        {state.cancelled && <strong>{t('importCancelled')} </strong>}
        {t('importSummary', { imported: result.imported, duplicates: result.duplicates, skipped: skipped.length })}
      </p>
      {skipped.length > 0 && (
        <>
          <h3 className="h6 small mt-2">{t('importSkipped')}</h3>
          <ul className="settings-import-skipped small" aria-label={t('importSkipped')} tabIndex={0}>
            {skipped.map((s) => (
              <li key={s.file}>
                <code className="text-break">{s.file}</code>: {s.reason}
              </li>
            ))}
          </ul>
        </>
      )}
    </div>
  );
}

export function ImportCard() {
  const t = useT();
  const qc = useQueryClient();
  const state = useImport();
  const upload = useRef<HTMLInputElement>(null);

  // React has no prop for it: the attribute turns the file input into a folder chooser.
  useEffect(() => upload.current?.setAttribute('webkitdirectory', ''), []);

  const choose = async () => {
    const folder = await selectImportFolder();
    if (folder === null) upload.current?.click();
    else if (folder !== '') void importFolder(folder, qc);
  };

  return (
    <SettingsCard title={t('importImagesTitle')}>
      <p className="text-body-secondary small">{t('importImagesDescription')}</p>
      {state.running ? <Progress state={state} /> : <Summary state={state} />}
      <input
        ref={upload}
        type="file"
        multiple
        className="d-none"
        aria-label={t('importChooseFolder')}
        data-testid="import-upload"
        onChange={(e) => {
          const files = [...(e.target.files ?? [])];
          e.target.value = '';
          if (files.length > 0) void importUpload(files, qc);
        }}
      />
      <Button variant="outline-primary" disabled={state.running} onClick={() => void choose()}>
        <i className="bi bi-images me-2" aria-hidden="true" />
        {t('importChooseFolder')}
      </Button>
    </SettingsCard>
  );
}
