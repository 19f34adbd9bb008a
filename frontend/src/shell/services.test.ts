import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeEventSource, installEventSource } from '../test/eventSource';
import { installBackend } from '../test/backend';
import { aModelDetails } from '../test/records';
import type { OllamaStatus } from '../api/types';
import { answerBeforeClose } from './closeProtocol';
import { checkConnection, fetchCapabilities, OFFLINE_STATUS, useConnection } from './connection';
import { useDialogs } from './dialogs';
import { chooseFolder } from './fileDialogs';
import { applyPullProgress, pullModel, startDownloadTracker, useDownloads } from './downloads';
import { useNotices } from './notices';

const READY: OllamaStatus = { connected: true, is_reachable: true, model_found: true, selected_model: 'm', version: '0.1' };

afterEach(() => {
  useConnection.setState({ status: OFFLINE_STATUS, capabilities: {} });
  useDownloads.setState({ downloads: {} });
  useNotices.setState({ notices: [] });
  vi.restoreAllMocks();
});

describe('connection monitor', () => {
  it('replaces the status only when a field changed', async () => {
    installBackend({ CheckOllamaConnection: () => ({ ...READY }) });
    await checkConnection();
    const first = useConnection.getState().status;
    expect(first).toEqual(READY);
    await checkConnection();
    expect(useConnection.getState().status).toBe(first);
  });

  it('falls back to the offline status with the failure text', async () => {
    installBackend({});
    useConnection.setState({ status: READY });
    await checkConnection();
    expect(useConnection.getState().status).toEqual({
      ...OFFLINE_STATUS,
      error: 'An internal server error occurred. unknown command: CheckOllamaConnection',
    });
  });

  it('caches capabilities once per model, empty when the details fail', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const backend = installBackend({
      GetModelDetails: (name: string) => {
        if (name === 'broken') throw 'no such model';
        return aModelDetails(['completion', 'vision']);
      },
    });
    await fetchCapabilities(['llava', 'broken']);
    await fetchCapabilities(['llava']);
    expect(useConnection.getState().capabilities).toEqual({ llava: ['completion', 'vision'], broken: [] });
    expect(backend.calls.map((c) => c.args[0])).toEqual(['llava', 'broken']);
  });
});

describe('download tracker', () => {
  it.each([
    ['succeeds', () => null, { status: 'success', percent: 100, pulling: false }],
    [
      'fails',
      () => {
        throw 'pull refused';
      },
      { status: 'error', percent: 0, pulling: false, error: 'An internal server error occurred. pull refused' },
    ],
  ])('records a download that %s', async (_, handler, state) => {
    installBackend({ PullModel: handler });
    const running = pullModel('llava');
    expect(useDownloads.getState().downloads.llava).toEqual({ status: 'starting', percent: 0, pulling: true });
    await running;
    expect(useDownloads.getState().downloads.llava).toEqual(state);
  });

  it('follows the progress events of a download', () => {
    installEventSource();
    startDownloadTracker();
    const es = FakeEventSource.latest();
    const state = () => useDownloads.getState().downloads.llava;
    es.emit('model-pull-progress', '{"model":"llava","status":"pulling abc","percent":40}');
    expect(state()).toEqual({ status: 'pulling abc', percent: 40, pulling: true });
    es.emit('model-pull-progress', '{"model":"llava","status":"verifying"}');
    expect(state()).toEqual({ status: 'verifying', percent: 40, pulling: true });
    es.emit('model-pull-progress', '{"status":"success"}');
    es.emit('model-pull-progress', '{"model":"llava","status":"error","error":"disk full"}');
    expect(state()).toEqual({ status: 'error', percent: 0, pulling: false, error: 'disk full' });
    applyPullProgress({ model: 'llava', status: 'success', percent: 100 });
    expect(state()).toEqual({ status: 'success', percent: 100, pulling: false });
  });
});

describe('close protocol', () => {
  const messages = () => useNotices.getState().notices.map((n) => [n.type, n.message]);

  it.each([
    ['keep', true, 'Keeping queue — shutting down...'],
    ['discard', false, 'Discarding queue and exiting...'],
  ])('answers "%s" with CloseResponse and the event id', async (choice, keep, notice) => {
    const backend = installBackend({ CloseResponse: () => null });
    const answered = answerBeforeClose({ id: '1700000000000000000', count: 2 });
    expect(useDialogs.getState().request?.message).toBe(
      'There are 2 items in the queue. Do you want to keep them for next time?',
    );
    useDialogs.getState().answer(choice);
    await answered;
    expect(backend.calls).toEqual([{ name: 'CloseResponse', args: ['1700000000000000000', keep] }]);
    expect(messages()).toEqual([['info', notice]]);
  });

  it('sends nothing when the dialog is closed without a choice', async () => {
    const backend = installBackend({ CloseResponse: () => null });
    const answered = answerBeforeClose({ id: '7', count: 1 });
    useDialogs.getState().answer(null);
    await answered;
    expect(backend.calls).toEqual([]);
  });

  it('reports an event without id and a failed answer', async () => {
    installBackend({
      CloseResponse: () => {
        throw 'window gone';
      },
    });
    await answerBeforeClose(null);
    const answered = answerBeforeClose({ id: '7', count: 1 });
    useDialogs.getState().answer('keep');
    await answered;
    expect(messages()).toEqual([
      ['error', 'No confirmation id found'],
      ['error', 'Failed to send close response: An internal server error occurred. window gone'],
    ]);
  });
});

describe('folder choice', () => {
  it.each([
    ['takes the native dialog answer', { SelectImageStoreDirectory: () => '/mnt/big/pictures' }, null, '/mnt/big/pictures'],
    ['keeps a cancelled native dialog cancelled', { SelectImageStoreDirectory: () => '' }, null, ''],
    ['asks for a typed path without native dialog', {}, '  /srv/images  ', '/srv/images'],
    ['answers empty when the typed path is cancelled', {}, undefined, ''],
  ])('%s', async (_, handlers, typed, expected) => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    installBackend(handlers);
    const chosen = chooseFolder();
    if (typed !== null) {
      await vi.waitFor(() => expect(useDialogs.getState().request?.input).toBeDefined());
      useDialogs.getState().answer(typed === undefined ? null : 'ok', typed ?? '');
    }
    await expect(chosen).resolves.toBe(expected);
  });
});
