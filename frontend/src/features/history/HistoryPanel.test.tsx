import { screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import type { ImageDetails } from '../../api/types';
import { installBackend, type Handlers } from '../../test/backend';
import { pagedHistory } from '../../test/historyPages';
import { fixLayout } from '../../test/layout';
import { anEntry } from '../../test/records';
import { renderView } from '../../test/render';
import { HistoryPanel, ROW_HEIGHT, type HistoryPanelProps } from './HistoryPanel';

fixLayout(400, 600);

const folders = [
  { id: 1, name: 'Default', created_at: '' },
  { id: 2, name: 'Posters', created_at: '' },
];

function entries(count: number): ImageDetails[] {
  return Array.from({ length: count }, (_, i) =>
    anEntry({ id: i + 1, prompt: `prompt ${i + 1}`, created_at: new Date(Date.UTC(2026, 0, 1, 0, count - i)).toISOString() }),
  );
}

function setup(handlers: Handlers, props: Partial<HistoryPanelProps> = {}) {
  const backend = installBackend({
    GetTotalImageStats: () => ({ total_images: 3, total_processing_ms: 0, total_size_bytes: 2 * 1048576 }),
    ListFolders: () => folders,
    ...handlers,
  });
  const all: HistoryPanelProps = {
    folderId: -1,
    selectedEntryId: null,
    initialEntryId: null,
    unseen: new Set(),
    sizes: [],
    jobs: [],
    onChoose: vi.fn(),
    onDeleted: vi.fn(),
    onMoved: vi.fn(),
    ...props,
  };
  renderView(<HistoryPanel {...all} />);
  return { backend, props: all };
}

const rows = () => document.querySelectorAll('.history-row');

/** Scrolls the list to the end of `loaded` rows (jsdom has no scroll height of its own). */
function scrollToRow(loaded: number) {
  const list = screen.getByTestId('history-list');
  list.scrollTop = loaded * ROW_HEIGHT;
  list.dispatchEvent(new Event('scroll'));
}

describe('history panel', () => {
  it('shows the totals and the rows, and searches with the trimmed text', async () => {
    const { backend } = setup(pagedHistory(() => entries(3)));
    expect(await screen.findByText('(3 imgs, 2 MB)')).toBeInTheDocument();
    await waitFor(() => expect(rows()).toHaveLength(3));

    await userEvent.type(screen.getByPlaceholderText('Search tags...'), ' 2 ');
    await waitFor(() => expect(rows()).toHaveLength(1));
    expect(backend.callsOf('SearchHistoryPage').at(-1)).toEqual(['2', '', 100]);

    await userEvent.clear(screen.getByPlaceholderText('Search tags...'));
    await userEvent.type(screen.getByPlaceholderText('Search tags...'), 'zzz');
    expect(await screen.findByText('No history found for tag.')).toBeInTheDocument();
  });

  it('draws only the rows near the view of a long list', async () => {
    setup(pagedHistory(() => entries(2000)));
    await waitFor(() => expect(rows().length).toBeGreaterThan(0));
    // 600 px of 96 px rows plus the overscan on either side.
    expect(rows().length).toBeLessThan(20);
  });

  it('chooses the initial entry once, when the list first holds it', async () => {
    const { props } = setup(pagedHistory(() => entries(5)), { initialEntryId: 4 });
    await waitFor(() => expect(props.onChoose).toHaveBeenCalledTimes(1));
    expect(vi.mocked(props.onChoose).mock.calls[0]?.[0].id).toBe(4);
  });

  it('deletes after the confirmation, drops the row and tells the Studio', async () => {
    const { backend, props } = setup({ ...pagedHistory(() => entries(2)), DeletePromptHistory: () => null });
    await waitFor(() => expect(rows()).toHaveLength(2));
    const first = rows()[0] as HTMLElement;
    await userEvent.click(within(first).getByRole('button', { name: 'Delete' }));
    expect(await screen.findByText('Delete History?')).toBeInTheDocument();
    await userEvent.click(within(screen.getByRole('dialog')).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(props.onDeleted).toHaveBeenCalledWith(1));
    expect(backend.callsOf('DeletePromptHistory')).toEqual([[1]]);
  });

  it('moves an entry through the context menu and the move dialog', async () => {
    const { backend, props } = setup({ ...pagedHistory(() => entries(2)), MovePromptHistoryToFolder: () => null });
    await waitFor(() => expect(rows()).toHaveLength(2));
    await userEvent.pointer({ keys: '[MouseRight]', target: within(rows()[1] as HTMLElement).getByText('prompt 2') });
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Move to Folder' }));
    const dialog = await screen.findByRole('dialog');
    const move = within(dialog).getByRole('button', { name: 'Move' });
    expect(move).toBeDisabled();
    await userEvent.click(within(dialog).getByRole('radio', { name: 'Posters' }));
    expect(move).toBeEnabled();
    await userEvent.click(move);
    await waitFor(() => expect(props.onMoved).toHaveBeenCalledWith(2, 2));
    expect(backend.callsOf('MovePromptHistoryToFolder')).toEqual([[2, 2]]);
  });

  it('shows markup in prompts as text', async () => {
    setup(pagedHistory(() => [anEntry({ id: 1, prompt: '<img src=x onerror="window.hit=1">cat' })]));
    expect(await screen.findByText('<img src=x onerror="window.hit=1">cat')).toBeInTheDocument();
    expect(document.querySelector('.history-row img[src="x"]')).toBeNull();
  });

  it('reads the next page as the view nears the end of the loaded ones, up to the oldest entry', async () => {
    const { backend } = setup(pagedHistory(() => entries(250)));
    await waitFor(() => expect(rows().length).toBeGreaterThan(0));
    expect(backend.callsOf('GetHistoryPage')).toEqual([['', 100]]);
    for (const cursor of ['100', '200']) {
      scrollToRow(Number(cursor));
      await waitFor(() => expect(backend.callsOf('GetHistoryPage').at(-1)).toEqual([cursor, 100]));
    }
    scrollToRow(250);
    expect(await screen.findByText('prompt 250')).toBeInTheDocument();
    expect(backend.callsOf('GetHistoryPage')).toHaveLength(3);
  });

  it('keeps the loaded rows when a later page fails and reads it again on retry', async () => {
    let fail = true;
    const all = entries(150);
    const paged = pagedHistory(() => all);
    setup({
      ...paged,
      GetHistoryPage: (cursor, limit) => {
        if (cursor && fail) throw 'database is locked';
        return paged.GetHistoryPage!(cursor, limit);
      },
    });
    await waitFor(() => expect(rows().length).toBeGreaterThan(0));
    scrollToRow(100);
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent('Could not load more entries. Everything shown so far stays.');
    expect(await screen.findByText('prompt 100')).toBeInTheDocument();

    fail = false;
    await userEvent.click(within(alert).getByRole('button', { name: 'Retry' }));
    scrollToRow(150);
    expect(await screen.findByText('prompt 150')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
