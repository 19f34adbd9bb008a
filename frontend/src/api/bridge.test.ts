import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource, installEventSource } from '../test/eventSource';
import { call, subscribe } from './bridge';
import { SaveConfig } from './commands.gen';
import { RECONNECTED } from './events';
import type { AppConfig } from './types';

function answer(response: Response | Error) {
  const fetch = vi.fn(async () => {
    if (response instanceof Error) throw response;
    return response;
  });
  vi.stubGlobal('fetch', fetch);
  return fetch;
}

describe('call', () => {
  it('posts the positional arguments as JSON and resolves with the result', async () => {
    const fetch = answer(Response.json({ result: 'Hello Ann' }));
    await expect(call('Greet', ['Ann', 2])).resolves.toBe('Hello Ann');
    expect(fetch).toHaveBeenCalledWith('/api/call/Greet', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      credentials: 'same-origin',
      body: '["Ann",2]',
    });
  });

  it('resolves with null for a command without a value', async () => {
    answer(Response.json({ result: null }));
    await expect(call('LogInfo', ['x'])).resolves.toBeNull();
  });

  it.each([
    ['a failed command', Response.json({ error: '[ERR_VALIDATION] bad' }), '[ERR_VALIDATION] bad'],
    ['a wrong argument count', Response.json({ error: 'Greet takes 1 argument' }, { status: 400 }), 'Greet takes 1 argument'],
    ['an unknown command', Response.json({ error: 'unknown command Greet' }, { status: 404 }), 'unknown command Greet'],
    ['a missing token', new Response('no', { status: 401 }), 'not signed in to the backend: open the address with the token that Brishka printed'],
    ['a refused request', new Response('', { status: 403 }), 'Greet: the backend refused the request (HTTP 403)'],
    ['a body that is not JSON', new Response('<html>', { status: 200 }), 'Greet: unexpected answer from the backend (HTTP 200)'],
    ['an answer without result', Response.json({}), 'Greet: the backend answered without a result'],
    ['a network failure', new TypeError('Failed to fetch'), 'cannot reach the Brishka backend (Greet): Failed to fetch'],
  ])('rejects with a plain text on %s', async (_, response, text) => {
    answer(response);
    await expect(call('Greet', ['Ann'])).rejects.toBe(text);
  });

  it('is what the generated wrappers use, with name and argument order', async () => {
    const fetch = answer(Response.json({ result: null }));
    const config = { ollama_url: 'http://127.0.0.1:11434' } as AppConfig;
    await SaveConfig(config);
    expect(fetch).toHaveBeenCalledWith('/api/call/SaveConfig', expect.objectContaining({ body: JSON.stringify([config]) }));
  });

  it('rejects with the abort reason, not an error text, when its signal ends the wait', async () => {
    let release: (r: Response) => void = () => {};
    vi.stubGlobal('fetch', vi.fn(() => new Promise<Response>((done) => (release = done))));
    const controller = new AbortController();
    const pending = call('SearchHistory', ['cat'], { signal: controller.signal });
    controller.abort('superseded');
    release(Response.json({ result: ['stale'] }));
    await expect(pending).rejects.toBe('superseded');
  });
});

describe('subscribe', () => {
  afterEach(() => vi.restoreAllMocks());

  it('uses one stream and hands each listener the parsed payload', () => {
    installEventSource();
    const updates: unknown[] = [];
    const closes: unknown[] = [];
    subscribe('queue_update', (p) => updates.push(p));
    subscribe('queue_update', (p) => updates.push(p));
    subscribe('app:before-close', (p) => closes.push(p));
    expect(FakeEventSource.instances).toHaveLength(1);
    const es = FakeEventSource.latest();
    expect(es.url).toBe('/api/events');
    es.emit('queue_update', '[{"id":"a"}]');
    es.emit('app:before-close', 'null');
    expect(updates).toEqual([[{ id: 'a' }], [{ id: 'a' }]]);
    expect(closes).toEqual([null]);
  });

  it('stops calling a listener after unsubscribe', () => {
    installEventSource();
    const seen: unknown[] = [];
    const stop = subscribe('folders_updated', (p) => seen.push(p));
    FakeEventSource.latest().emit('folders_updated', 'null');
    stop();
    FakeEventSource.latest().emit('folders_updated', 'null');
    expect(seen).toHaveLength(1);
  });

  it('logs and ignores a payload that is not JSON, and keeps delivering', () => {
    installEventSource();
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const seen: unknown[] = [];
    subscribe('toast', (p) => seen.push(p));
    FakeEventSource.latest().emit('toast', '{broken');
    FakeEventSource.latest().emit('toast', '{"type":"success","message":"ok"}');
    expect(seen).toEqual([{ type: 'success', message: 'ok' }]);
    expect(error).toHaveBeenCalledTimes(1);
  });

  it('tells RECONNECTED listeners when the stream comes back after a break', () => {
    installEventSource();
    let reconnects = 0;
    subscribe(RECONNECTED, () => reconnects++);
    const es = FakeEventSource.latest();
    es.open();
    expect(reconnects).toBe(0);
    es.fail(false);
    es.open();
    expect(reconnects).toBe(1);
  });

  it('opens a new stream, with the same listeners, when the browser gave up', () => {
    vi.useFakeTimers();
    installEventSource();
    const seen: unknown[] = [];
    let reconnects = 0;
    subscribe('generation_failed', (p) => seen.push(p));
    subscribe(RECONNECTED, () => reconnects++);
    FakeEventSource.latest().fail(true);
    vi.advanceTimersByTime(1000);
    expect(FakeEventSource.instances).toHaveLength(2);
    const fresh = FakeEventSource.latest();
    fresh.open();
    fresh.emit('generation_failed', '{"id":"j","error":"e"}');
    expect(seen).toEqual([{ id: 'j', error: 'e' }]);
    expect(reconnects).toBe(1);
  });
});
