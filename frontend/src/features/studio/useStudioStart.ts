// Loads that the Studio starts when it is shown: the active folder (which the
// history column waits for), and the models again whenever the server becomes
// reachable.
import { useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef } from 'react';
import { GetActiveFolderID } from '../../api/commands.gen';
import { queryKeys } from '../../api/queryKeys';
import { t } from '../../i18n';
import { useConnection } from '../../shell/connection';
import { notify } from '../../shell/notices';
import { useFolders } from './data';
import { removeLastHistoryId, useStudio } from './studioStore';

const START_FOLDER = 1;

export function useStudioStart(): void {
  const qc = useQueryClient();
  const folders = useFolders();
  const reachable = useConnection((s) => s.status.is_reachable);

  useEffect(() => {
    if (folders.isError) notify(t('errorLoadingFolders'), 'error');
  }, [folders.isError]);

  useEffect(() => {
    let live = true;
    GetActiveFolderID()
      .catch((reason: unknown) => {
        console.error('could not read the active folder:', reason);
        return START_FOLDER;
      })
      .then((id) => {
        if (!live) return;
        const folderId = id || START_FOLDER;
        // Another folder than the one the Studio starts in: the last entry belongs elsewhere.
        if (folderId !== START_FOLDER) removeLastHistoryId();
        useStudio.setState({ folderId });
      });
    return () => {
      live = false;
    };
  }, []);

  const wasReachable = useRef(reachable);
  useEffect(() => {
    if (reachable && !wasReachable.current) void qc.invalidateQueries({ queryKey: queryKeys.studioModels });
    wasReachable.current = reachable;
  }, [reachable, qc]);
}
