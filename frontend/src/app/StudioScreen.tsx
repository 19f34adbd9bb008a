// Route "/": the main header above the Studio, with the history panel and the
// dialogs of other features plugged into the Studio's slots.
import { lazy, Suspense } from 'react';
import { HistoryPanel } from '../features/history';
import { Studio } from '../features/studio';
import { Disclaimer } from '../shell/Disclaimer';
import { Header } from '../shell/Header';

// The dialogs load on first use.
const BatchDialog = lazy(() => import('../features/batch').then((m) => ({ default: m.BatchDialog })));
const AnalysisDialog = lazy(() => import('../features/analysis').then((m) => ({ default: m.AnalysisDialog })));

export function StudioScreen() {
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
