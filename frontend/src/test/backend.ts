// A scriptable stand-in for the bridge's HTTP side, installed as fetch.
import { vi } from 'vitest';

export type Handler = (...args: never[]) => unknown;

export interface FakeBackend {
  /** Every command call, in order: name and positional arguments. */
  calls: { name: string; args: unknown[] }[];
}

/**
 * Commands answer with their handler's value; a handler that throws a string
 * answers {"error": text}; an unknown command answers 404 as the backend does.
 */
export function installBackend(handlers: Record<string, Handler>): FakeBackend {
  const backend: FakeBackend = { calls: [] };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      const name = decodeURIComponent(String(url).replace('/api/call/', ''));
      const args = JSON.parse(String(init?.body ?? '[]')) as unknown[];
      backend.calls.push({ name, args });
      const handler = handlers[name];
      if (!handler) return Response.json({ error: `unknown command: ${name}` }, { status: 404 });
      try {
        return Response.json({ result: (await (handler as (...a: unknown[]) => unknown)(...args)) ?? null });
      } catch (e) {
        return Response.json({ error: String(e) });
      }
    }),
  );
  return backend;
}
