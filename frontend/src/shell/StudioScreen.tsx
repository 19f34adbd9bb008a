import { Studio } from '../features/studio/Studio';
import { Disclaimer } from './Disclaimer';
import { Header } from './Header';

/** Route "/": the main header above the Studio, and the first-start disclaimer. */
export function StudioScreen() {
  return (
    <div className="studio-screen">
      <Header />
      <main className="studio-main">
        <Studio />
      </main>
      <Disclaimer />
    </div>
  );
}
