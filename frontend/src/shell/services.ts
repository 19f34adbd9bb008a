// Page-wide services, started when the frame mounts and stopped when it goes.
import { subscribe } from '../api/bridge';
import { startActivityTracker } from './activity';
import { loadAppInfo } from './appInfo';
import { startCloseProtocol } from './closeProtocol';
import { startConnectionMonitor } from './connection';
import { startDownloadTracker } from './downloads';
import { notify } from './notices';

export function startServices(): () => void {
  void loadAppInfo();
  const stops = [
    startConnectionMonitor(),
    startDownloadTracker(),
    startActivityTracker(),
    startCloseProtocol(),
    // The backend reports a style stored as a brand anchor this way.
    subscribe('toast', (payload) => {
      if (payload && typeof payload.message === 'string') {
        notify(payload.message, payload.type === 'success' ? 'success' : 'info');
      }
    }),
  ];
  return () => stops.forEach((stop) => stop());
}
