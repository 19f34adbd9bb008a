// A scriptable stand-in for the bridge's HTTP side, installed as fetch. Handlers
// are typed by command name from the generated command table, so a double that
// answers with the wrong shape or takes the wrong arguments does not compile.
import { vi } from 'vitest';
import type { Commands } from '../api/commands.gen';

export type CommandName = keyof Commands;

export type Handlers = {
  [K in CommandName]?: (...args: Commands[K]['args']) => Commands[K]['result'] | Promise<Commands[K]['result']>;
};

export interface FakeBackend {
  /** Every command call, in order: name and positional arguments. */
  calls: { name: string; args: unknown[] }[];
  /** The arguments of every call of one command, in order. */
  callsOf<K extends CommandName>(name: K): Commands[K]['args'][];
}

/**
 * Commands answer with their handler's value; a handler that throws a string
 * answers {"error": text}; an unknown command answers 404 as the backend does.
 */
export function installBackend(handlers: Handlers): FakeBackend {
  const calls: FakeBackend['calls'] = [];
  const backend: FakeBackend = {
    calls,
    callsOf: (name) => calls.filter((c) => c.name === name).map((c) => c.args as never),
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      const name = decodeURIComponent(String(url).replace('/api/call/', ''));
      const args = JSON.parse(String(init?.body ?? '[]')) as unknown[];
      calls.push({ name, args });
      const handler = handlers[name as CommandName] as ((...a: unknown[]) => unknown) | undefined;
      if (!handler) return Response.json({ error: `unknown command: ${name}` }, { status: 404 });
      try {
        return Response.json({ result: (await handler(...args)) ?? null });
      } catch (e) {
        return Response.json({ error: String(e) });
      }
    }),
  );
  return backend;
}
