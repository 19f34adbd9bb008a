// Model downloads: one state per model, fed by PullModel and by the
// "model-pull-progress" events that the download sends meanwhile.
import { create } from 'zustand';
import { subscribe } from '../api/bridge';
import { PullModel } from '../api/commands.gen';
import type { PullProgressEvent } from '../api/types';
import { errorMessage } from './errors';

export interface DownloadState {
  status: string;
  percent: number;
  pulling: boolean;
  error?: string;
}

interface DownloadsState {
  downloads: Record<string, DownloadState>;
}

export const useDownloads = create<DownloadsState>(() => ({ downloads: {} }));

function put(model: string, state: DownloadState): void {
  useDownloads.setState((s) => ({ downloads: { ...s.downloads, [model]: state } }));
}

export async function pullModel(model: string): Promise<void> {
  put(model, { status: 'starting', percent: 0, pulling: true });
  try {
    await PullModel(model);
    put(model, { status: 'success', percent: 100, pulling: false });
  } catch (reason) {
    put(model, { status: 'error', percent: 0, pulling: false, error: errorMessage(reason) });
  }
}

export function applyPullProgress(event: Partial<PullProgressEvent> | null): void {
  if (!event || typeof event.model !== 'string' || event.model === '') return;
  const status = String(event.status ?? '');
  if (status === 'error') {
    put(event.model, { status, percent: 0, pulling: false, error: event.error ?? '' });
    return;
  }
  const previous = useDownloads.getState().downloads[event.model];
  const percent = typeof event.percent === 'number' ? event.percent : (previous?.percent ?? 0);
  put(event.model, { status, percent, pulling: status !== 'success' });
}

/** Follows the download progress events; returns the unsubscribe function. */
export function startDownloadTracker(): () => void {
  return subscribe('model-pull-progress', applyPullProgress);
}
