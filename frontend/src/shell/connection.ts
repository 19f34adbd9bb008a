// Connection monitor: the main server's status, checked at start and every
// minute, and a cache of model capabilities.
import { create } from 'zustand';
import { subscribe } from '../api/bridge';
import { CheckOllamaConnection, GetModelDetails } from '../api/commands.gen';
import { DISCONNECTED, RECONNECTED } from '../api/events';
import type { OllamaStatus } from '../api/types';
import { errorMessage } from './errors';

export const CHECK_INTERVAL_MS = 60_000;

/** Where the page sends the user when Ollama cannot make the images: the image server settings. */
export const IMAGE_SERVER_SETTINGS = '/settings/image-api';

export const OFFLINE_STATUS: OllamaStatus = {
  connected: false,
  is_reachable: false,
  model_found: false,
  selected_model: '',
  version: '',
};

interface ConnectionState {
  status: OllamaStatus;
  capabilities: Record<string, string[]>;
}

export const useConnection = create<ConnectionState>(() => ({ status: OFFLINE_STATUS, capabilities: {} }));

const STATUS_KEYS = ['connected', 'is_reachable', 'model_found', 'selected_model', 'version', 'image_generation', 'error'] as const;
const IMAGE_GENERATION = new Set<unknown>(['available', 'removed', 'unknown']);

function sameStatus(a: OllamaStatus, b: OllamaStatus): boolean {
  return STATUS_KEYS.every((k) => (a[k] ?? '') === (b[k] ?? ''));
}

function normalise(s: Partial<OllamaStatus> | null): OllamaStatus {
  const out: OllamaStatus = {
    connected: s?.connected === true,
    is_reachable: s?.is_reachable === true,
    model_found: s?.model_found === true,
    selected_model: s?.selected_model ?? '',
    version: s?.version ?? '',
  };
  if (IMAGE_GENERATION.has(s?.image_generation)) out.image_generation = s!.image_generation!;
  if (s?.error) out.error = s.error;
  return out;
}

export async function checkConnection(): Promise<void> {
  let next: OllamaStatus;
  try {
    next = normalise(await CheckOllamaConnection());
  } catch (reason) {
    next = { ...OFFLINE_STATUS, error: errorMessage(reason) };
  }
  // Unchanged polls must not redraw the page.
  if (!sameStatus(useConnection.getState().status, next)) useConnection.setState({ status: next });
}

/**
 * Checks now and then every minute, and at once when the event stream breaks or
 * comes back: a backend that went away shows as offline without a minute's wait.
 * Returns the stop function.
 */
export function startConnectionMonitor(): () => void {
  void checkConnection();
  const timer = setInterval(() => void checkConnection(), CHECK_INTERVAL_MS);
  const stops = [subscribe(DISCONNECTED, () => void checkConnection()), subscribe(RECONNECTED, () => void checkConnection())];
  return () => {
    clearInterval(timer);
    stops.forEach((stop) => stop());
  };
}

/** Fills the capability cache for the models it does not know yet. */
export async function fetchCapabilities(names: readonly string[]): Promise<void> {
  const known = useConnection.getState().capabilities;
  const added: Record<string, string[]> = {};
  for (const name of names) {
    if (name in known || name in added) continue;
    try {
      added[name] = (await GetModelDetails(name))?.capabilities ?? [];
    } catch (reason) {
      console.error(`could not read the capabilities of ${name}:`, reason);
      added[name] = [];
    }
  }
  if (Object.keys(added).length > 0) {
    useConnection.setState((s) => ({ capabilities: { ...s.capabilities, ...added } }));
  }
}
