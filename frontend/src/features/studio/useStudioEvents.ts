// What the Studio does with the backend's reports while it is shown: notices,
// the unseen mark, the analysed prompt. The data each event makes stale is
// refreshed by the page's event table (app/eventRefresh.ts), not here.
import { useEffect, useRef } from 'react';
import { subscribe } from '../../api/bridge';
import { t } from '../../i18n';
import { reloadActivity, useActivity } from '../../shell/activity';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';
import { openGeneratedImage, type StudioContext } from './actions';
import { itemSource } from './previewItems';
import { markUnseen, setPanel } from './studioStore';

export function useStudioEvents(ctx: StudioContext): void {
  // Handlers read the newest lists without subscribing again.
  const latest = useRef(ctx);
  latest.current = ctx;

  useEffect(() => {
    const timers: ReturnType<typeof setTimeout>[] = [];
    const stops = [
      subscribe('generation_complete', (result) => {
        if (!result || typeof result !== 'object') return;
        void reloadActivity();
        markUnseen(result.history_id);
        notify(t('imageGenerationSuccess'), 'success', itemSource(result) || undefined, () => void openGeneratedImage(result, latest.current));
      }),
      subscribe('generation_failed', (payload) => {
        notify(`${t('generationFailed')}: ${errorMessage(payload?.error)}`, 'error');
        void reloadActivity();
      }),
      subscribe('upscale:complete', () => {
        notify(t('upscaleComplete'), 'success');
        useActivity.setState({ activeUpscale: null });
      }),
      subscribe('upscale:error', (payload) => {
        notify(t('upscaleFailed', { error: String(payload?.error ?? '') }), 'error');
        useActivity.setState({ activeUpscale: null });
      }),
      subscribe('analysis_complete', (payload) => {
        const prompt = typeof payload === 'string' ? payload : payload?.prompt;
        if (typeof prompt === 'string') setPanel({ prompt });
        notify(t('imageAnalysisSuccess'), 'success');
        timers.push(setTimeout(() => void reloadActivity(), 100));
      }),
    ];
    return () => {
      stops.forEach((stop) => stop());
      timers.forEach(clearTimeout);
    };
  }, []);
}
