// Route "/": the main header above the Studio, with the history panel and the
// dialogs of other features plugged into the Studio's slots.
import { Studio } from '../features/studio';
import { Disclaimer } from '../shell/Disclaimer';
import { Header } from '../shell/Header';
import { PlainImageDialog } from './PlainImageDialog';

export function StudioScreen() {
  return (
    <div className="studio-screen">
      <Header />
      <main className="studio-main">
        <Studio
          renderHistory={() => null}
          renderBatchDialog={() => null}
          renderAnalysisDialog={(props) => <PlainImageDialog {...props} />}
        />
      </main>
      <Disclaimer />
    </div>
  );
}
