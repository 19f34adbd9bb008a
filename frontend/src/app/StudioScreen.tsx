// Route "/": the main header above the Studio, with the history panel and the
// dialogs of other features plugged into the Studio's slots.
import { lazy, Suspense, useEffect } from 'react';
import { HistoryPanel } from '../features/history';
import { Studio } from '../features/studio';
import { Disclaimer } from '../shell/Disclaimer';
import { Header } from '../shell/Header';

// The dialogs are chunks of their own, fetched once the Studio is idle: a dialog that
// waited for its chunk when opened would leave the keys typed meanwhile to the field
// behind it.
const loadBatch = () => import('../features/batch');
const loadAnalysis = () => import('../features/analysis');
const BatchDialog = lazy(() => loadBatch().then((m) => ({ default: m.BatchDialog })));
const AnalysisDialog = lazy(() => loadAnalysis().then((m) => ({ default: m.AnalysisDialog })));

function usePreloadedDialogs() {
  useEffect(() => {
    const load = () => void Promise.all([loadBatch(), loadAnalysis()]).catch((e: unknown) => console.error('could not load the dialogs:', e));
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
          renderBatchDialog={(props) => (
            <Suspense fallback={null}>
              <BatchDialog {...props} />
            </Suspense>
          )}
          renderAnalysisDialog={(props) => (
            <Suspense fallback={null}>
              <AnalysisDialog {...props} />
            </Suspense>
          )}
        />
      </main>
      <Disclaimer />
    </div>
  );
}
