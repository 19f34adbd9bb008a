// The page's only way to the backend: commands over POST /api/call/<Command>
// and events over one Server-Sent Events stream at /api/events.
import { DISCONNECTED, LOCAL_EVENTS, RECONNECTED, type EventName, type EventPayloads } from './events';

export interface CallOptions {
  /**
   * Ends the wait for the answer: the call then rejects with the signal's
   * reason, so a stale answer (a search typed on) never reaches the page.
   */
  signal?: AbortSignal;
}

/**
 * Calls a bound command with its positional arguments. Resolves with its result
 * (null for none); rejects with the error text as a plain string in every
 * failure case but an abort, so callers can hand the reason straight to parseError.
 */
export async function call<T>(name: string, args: readonly unknown[] = [], options: CallOptions = {}): Promise<T> {
  const { signal } = options;
  let response: Response;
  try {
    response = await fetch(`/api/call/${encodeURIComponent(name)}`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'same-origin',
      body: JSON.stringify(args),
      ...(signal ? { signal } : {}),
    });
  } catch (e) {
    if (signal?.aborted) return Promise.reject(signal.reason);
    return Promise.reject(`cannot reach the Brishka backend (${name}): ${describe(e)}`);
  }
  if (signal?.aborted) return Promise.reject(signal.reason);
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    return Promise.reject(statusText(name, response.status));
  }
  if (isRecord(body) && typeof body.error === 'string' && body.error !== '') {
    return Promise.reject(body.error);
  }
  if (!response.ok) return Promise.reject(statusText(name, response.status));
  if (!isRecord(body) || !('result' in body)) {
    return Promise.reject(`${name}: the backend answered without a result`);
  }
  return (body.result ?? null) as T;
}

function statusText(name: string, status: number): string {
  if (status === 401) return 'not signed in to the backend: open the address with the token that Brishka printed';
  if (status === 403) return `${name}: the backend refused the request (HTTP 403)`;
  return `${name}: unexpected answer from the backend (HTTP ${status})`;
}

function describe(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

type Listener = (payload: never) => void;

const listeners = new Map<string, Set<Listener>>();
let source: EventSource | null = null;
let brokenSince = false;
let retryTimer: ReturnType<typeof setTimeout> | undefined;
let retryDelay = 1000;

/**
 * Listens to a backend event (or a local notice: RECONNECTED, DISCONNECTED). The payload is
 * the event's JSON data, null when it has none. Returns the unsubscribe function.
 */
export function subscribe<E extends EventName>(event: E, fn: (payload: EventPayloads[E]) => void): () => void {
  let set = listeners.get(event);
  if (!set) {
    set = new Set();
    listeners.set(event, set);
    if (!LOCAL_EVENTS.includes(event)) source?.addEventListener(event, onMessage);
  }
  set.add(fn as Listener);
  ensureSource();
  return () => {
    set.delete(fn as Listener);
  };
}

function ensureSource(): void {
  if (source || typeof EventSource === 'undefined') return;
  const es = new EventSource('/api/events');
  source = es;
  for (const name of listeners.keys()) if (!LOCAL_EVENTS.includes(name as EventName)) es.addEventListener(name, onMessage);
  es.onopen = () => {
    retryDelay = 1000;
    // Readable from outside (end-to-end tests wait for it before they make the backend talk).
    document.documentElement.dataset.eventStream = 'open';
    if (brokenSince) {
      brokenSince = false;
      dispatch(RECONNECTED, null);
    }
  };
  es.onerror = () => {
    if (!brokenSince) dispatch(DISCONNECTED, null);
    brokenSince = true;
    document.documentElement.dataset.eventStream = 'broken';
    // The browser retries by itself unless the stream ended for good (an
    // answer that is not an event stream, e.g. 401); then we start over later.
    if (es.readyState === EventSource.CLOSED) {
      es.close();
      source = null;
      clearTimeout(retryTimer);
      retryTimer = setTimeout(ensureSource, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 30000);
    }
  };
}

function onMessage(ev: Event): void {
  const { type, data } = ev as MessageEvent<string>;
  let payload: unknown;
  try {
    payload = JSON.parse(data);
  } catch {
    console.error(`ignored event "${type}" with a payload that is not JSON:`, data);
    return;
  }
  dispatch(type, payload);
}

function dispatch(name: string, payload: unknown): void {
  for (const fn of [...(listeners.get(name) ?? [])]) {
    try {
      (fn as (p: unknown) => void)(payload);
    } catch (e) {
      console.error(`listener of event "${name}" failed:`, e);
    }
  }
}

/** Drops the stream and every listener; for tests. */
export function resetBridgeForTests(): void {
  source?.close();
  source = null;
  listeners.clear();
  brokenSince = false;
  clearTimeout(retryTimer);
  retryDelay = 1000;
}
