import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { Badge, Button, ProgressBar, Spinner } from 'react-bootstrap';
import { subscribe } from '../../../api/bridge';
import { GetImageStoreInfo, MoveImageStore } from '../../../api/commands.gen';
import { queryKeys } from '../../../api/queryKeys';
import type { ImageStoreMoveProgress } from '../../../api/types';
import { useT } from '../../../i18n';
import { confirmDialog } from '../../../shell/dialogs';
import { errorMessage } from '../../../shell/errors';
import { chooseFolder } from '../../../shell/fileDialogs';
import { notify } from '../../../shell/notices';
import { SettingsCard } from '../ConfigPageShell';
import { storeSizeText } from './dataRules';

/** Where the images live, how much they are, and moving them elsewhere. */
export function ImageFolderCard() {
  const t = useT();
  const queryClient = useQueryClient();
  const { data: info } = useQuery({ queryKey: queryKeys.imageStore, queryFn: ({ signal }) => GetImageStoreInfo({ signal }) });
  const [moving, setMoving] = useState(false);
  const [progress, setProgress] = useState<ImageStoreMoveProgress | null>(null);

  useEffect(() => {
    if (!moving) return;
    return subscribe('image-store:progress', (p) => {
      if (p && typeof p.total_bytes === 'number' && p.total_bytes > 0) setProgress(p);
    });
  }, [moving]);

  const move = async (target: string) => {
    if (!target || !info) return;
    const confirmed = await confirmDialog(
      t('move'),
      t('imageStoreMoveConfirm', { files: info.files, size: storeSizeText(info.bytes), from: info.path, to: target }),
      t('cancel'),
      t('move'),
    );
    if (!confirmed) return;
    setMoving(true);
    try {
      const moved = await MoveImageStore(target);
      queryClient.setQueryData(queryKeys.imageStore, moved);
      notify(t('imageStoreMoved', { path: moved.path }), 'success');
    } catch (reason) {
      notify(`${t('imageStoreMoveFailed')} ${errorMessage(reason)}`, 'error');
      await queryClient.invalidateQueries({ queryKey: queryKeys.imageStore });
    } finally {
      setMoving(false);
      setProgress(null);
    }
    // Image addresses stay relative, but thumbnails and details now come from the new place.
    void queryClient.invalidateQueries({ queryKey: queryKeys.history });
  };

  return (
    <SettingsCard title={t('imageStoreLocation')}>
      <p className="text-body-secondary small">{t('imageStoreLocationDescription')}</p>
      {info && (
        <>
          <div className="d-flex align-items-center gap-2 mb-1 min-w-0">
            <code className="settings-path text-break" data-testid="image-folder-path">
              {info.path}
            </code>
            {info.is_default && <Badge bg="success">{t('imageStoreDefault')}</Badge>}
          </div>
          <div className="small text-body-secondary mb-3">
            {t('imageStoreStats', { files: info.files, size: storeSizeText(info.bytes) })}
          </div>
        </>
      )}
      {moving ? (
        <div role="status" aria-live="polite" className="mb-3">
          <div className="d-flex align-items-center gap-2">
            <Spinner size="sm" animation="border" aria-hidden="true" />
            <span>{t('imageStoreMoving')}</span>
          </div>
          {progress && (
            <>
              <ProgressBar className="mt-2">
                <ProgressBar now={Math.round((progress.done_bytes / progress.total_bytes) * 100)} aria-label={t('imageStoreMoving')} />
              </ProgressBar>
              <div className="small text-body-secondary mt-1" data-testid="move-progress">
                {progress.done_files} / {progress.total_files} · {storeSizeText(progress.done_bytes)} /{' '}
                {storeSizeText(progress.total_bytes)}
              </div>
            </>
          )}
        </div>
      ) : (
        <div className="d-flex flex-wrap gap-2 mb-3">
          <Button variant="outline-primary" disabled={!info} onClick={() => void chooseFolder().then(move)}>
            <i className="bi bi-folder2-open me-2" aria-hidden="true" />
            {t('imageStoreChange')}
          </Button>
          {info && !info.is_default && (
            <Button variant="outline-secondary" onClick={() => void move(info.default_path)}>
              <i className="bi bi-arrow-counterclockwise me-2" aria-hidden="true" />
              {t('imageStoreResetDefault')}
            </Button>
          )}
        </div>
      )}
      <p className="small text-body-secondary mb-0">{t('imageStoreChangeHint')}</p>
    </SettingsCard>
  );
}
