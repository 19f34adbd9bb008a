// Page-wide services, started once when the frame mounts.
import { subscribe } from '../api/bridge';
import { startActivityTracker } from './activity';
import { loadAppInfo } from './appInfo';
import { startCloseProtocol } from './closeProtocol';
import { startConnectionMonitor } from './connection';
import { startDownloadTracker } from './downloads';
import { notify } from './notices';

let started = false;

export function startServices(): void {
  if (started) return;
  started = true;
  void loadAppInfo();
  startConnectionMonitor();
  startDownloadTracker();
  startActivityTracker();
  startCloseProtocol();
  // The backend reports a style stored as a brand anchor this way.
  subscribe('toast', (payload) => {
    if (payload && typeof payload.message === 'string') {
      notify(payload.message, payload.type === 'success' ? 'success' : 'info');
    }
  });
}
