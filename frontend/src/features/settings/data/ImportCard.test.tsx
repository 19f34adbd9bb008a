import { act, fireEvent, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { resetBridgeForTests } from '../../../api/bridge';
import type { ImageImportResult } from '../../../api/types';
import { installBackend } from '../../../test/backend';
import { FakeEventSource, installEventSource } from '../../../test/eventSource';
import { renderView } from '../../../test/render';
import { ImportCard } from './ImportCard';
import { useImport } from './importStore';

beforeEach(() => {
  installEventSource();
  useImport.setState({ running: false, stopping: false, result: null, done: 0, total: 0, current: '', startedAt: 0, cancelled: false });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  resetBridgeForTests();
  vi.restoreAllMocks();
});

/** A file as a folder upload gives it: the chosen folder's name first in its path. */
function uploaded(path: string, text = 'x'): File {
  const file = new File([text], path.split('/').at(-1) ?? path, { type: 'image/png', lastModified: Date.UTC(2024, 4, 6, 7, 8, 9) });
  Object.defineProperty(file, 'webkitRelativePath', { value: path });
  return file;
}

it('uploads a folder in batches when there is no folder dialog, and lists what was skipped', async () => {
  const backend = installBackend({
    SelectImportFolder: () => {
      throw 'no dialog in headless mode';
    },
    ImportImageFiles: (files): ImageImportResult =>
      files[0]?.file === 'sub/bad.png'
        ? { imported: 0, duplicates: 0, skipped: [{ file: 'sub/bad.png', reason: 'the image does not decode' }] }
        : { imported: files.length - 1, duplicates: 1, skipped: [] },
  });
  renderView(<ImportCard />);
  const input = screen.getByTestId('import-upload');
  const click = vi.spyOn(input, 'click').mockImplementation(() => {});
  await userEvent.click(screen.getByRole('button', { name: 'Choose a folder…' }));
  expect(click).toHaveBeenCalled();

  const files = [...Array.from({ length: 40 }, (_, i) => uploaded(`shots/a${String(i).padStart(2, '0')}.png`)), uploaded('shots/sub/bad.png'), uploaded('shots/readme.txt')];
  fireEvent.change(input, { target: { files } });

  const result = await screen.findByTestId('import-result');
  expect(result).toHaveTextContent('39 imported, 1 already in the library, 2 skipped.');
  const skipped = within(result).getAllByRole('listitem').map((li) => li.textContent);
  expect(skipped).toEqual(['readme.txt: not a PNG, JPEG or WebP image', 'sub/bad.png: the image does not decode']);
  const sent = backend.callsOf('ImportImageFiles').map(([batch]) => batch);
  expect(sent.map((b) => b.length)).toEqual([40, 1]);
  expect(sent[0]?.[0]).toEqual({ file: 'a00.png', data: btoa('x'), modified_at: '2024-05-06T07:08:09.000Z' });
});

it('imports a folder from the native dialog with its progress and cancels it', async () => {
  let answer: (r: ImageImportResult) => void = () => {};
  const backend = installBackend({
    SelectImportFolder: () => '/home/me/Pictures',
    ImportImagesFromFolder: () => new Promise<ImageImportResult>((done) => (answer = done)),
    CancelImageImport: () => null,
  });
  renderView(<ImportCard />);
  await userEvent.click(screen.getByRole('button', { name: 'Choose a folder…' }));
  expect(backend.callsOf('ImportImagesFromFolder')).toEqual([['/home/me/Pictures']]);
  expect(await screen.findByText('Looking for images…')).toBeInTheDocument();

  act(() => FakeEventSource.latest().emit('library-import:progress', JSON.stringify({ done: 3, total: 12, current_file: 'trip/beach.png' })));
  expect(await screen.findByText('3 of 12 files')).toBeInTheDocument();
  expect(screen.getByText('trip/beach.png')).toBeInTheDocument();
  expect(screen.getByRole('progressbar', { name: 'Import progress' })).toHaveAttribute('aria-valuenow', '25');
  expect(screen.getByRole('button', { name: 'Choose a folder…' })).toBeDisabled();

  await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
  expect(backend.callsOf('CancelImageImport')).toHaveLength(1);
  expect(screen.getByRole('button', { name: 'Stopping…' })).toBeDisabled();
  await act(async () => answer({ imported: 3, duplicates: 0, skipped: [] }));
  const result = await screen.findByTestId('import-result');
  expect(result).toHaveTextContent('Import cancelled; what was imported stays. 3 imported, 0 already in the library, 0 skipped.');
});
