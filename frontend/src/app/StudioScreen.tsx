// Route "/": the main header above the Studio, with the history panel and the
// dialogs of other features plugged into the Studio's slots.
import { useEffect } from 'react';
import { HistoryPanel } from '../features/history';
import { focusPrompt, Studio } from '../features/studio';
import { Disclaimer } from '../shell/Disclaimer';
import { Header } from '../shell/Header';
import { preloadable } from './preloadable';

// The dialogs are chunks of their own, fetched once the Studio is idle, so that each
// opens in the render that asks for it.
const BatchDialog = preloadable(() => import('../features/batch').then((m) => m.BatchDialog));
const AnalysisDialog = preloadable(() => import('../features/analysis').then((m) => m.AnalysisDialog));

function usePreloadedDialogs() {
  useEffect(() => {
    const load = () => void Promise.all([BatchDialog.preload(), AnalysisDialog.preload()]).catch((e: unknown) => console.error('could not load the dialogs:', e));
    if (typeof requestIdleCallback !== 'function') {
      const timer = setTimeout(load, 500);
      return () => clearTimeout(timer);
    }
    const id = requestIdleCallback(load, { timeout: 3000 });
    return () => cancelIdleCallback(id);
  }, []);
}

export function StudioScreen() {
  usePreloadedDialogs();
  return (
    <div className="studio-screen">
      <Header />
      <main className="studio-main">
        <Studio
          renderHistory={(props) => <HistoryPanel {...props} />}
          renderBatchDialog={(props) => <BatchDialog {...props} />}
          renderAnalysisDialog={(props) => <AnalysisDialog {...props} />}
        />
      </main>
      <Disclaimer onAccepted={focusPrompt} />
    </div>
  );
}
