import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it } from 'vitest';
import type { FolderCount, ImageDetails } from '../../api/types';
import { installBackend, type Handlers } from '../../test/backend';
import { pagedHistory } from '../../test/historyPages';
import { fixLayout } from '../../test/layout';
import { anEntry } from '../../test/records';
import { renderView } from '../../test/render';
import { useNotices } from '../../shell/notices';
import { OrganizerPage } from './OrganizerPage';

const user = userEvent.setup();
import { resetOrganizerForTests, useOrganizer } from './organizerStore';

fixLayout(900, 700);

const folders = [
  { id: 1, name: 'Default', created_at: '' },
  { id: 2, name: 'Posters', created_at: '' },
];

function library(): ImageDetails[] {
  return Array.from({ length: 8 }, (_, i) =>
    anEntry({ id: i + 1, folder_id: i < 6 ? 1 : 2, prompt: `card ${i + 1}`, tags: i % 2 === 0 ? ['even', 'all'] : ['all'] }),
  );
}

function counts(list: readonly ImageDetails[]): FolderCount[] {
  const by = new Map<number, number>();
  for (const e of list) by.set(e.folder_id, (by.get(e.folder_id) ?? 0) + 1);
  return [...by].map(([folder_id, count]) => ({ folder_id, count }));
}

function setup(handlers: Handlers = {}) {
  let entries = library();
  const backend = installBackend({
    ...pagedHistory(() => entries),
    CountHistoryByFolder: () => counts(entries),
    ListFolders: () => folders,
    BulkMovePromptHistoryToFolder: (ids, folder) => {
      entries = entries.map((e) => (ids.includes(e.id) ? { ...e, folder_id: folder } : e));
      return null;
    },
    BulkAddTag: () => null,
    BulkRemoveTag: () => null,
    ...handlers,
  });
  const view = renderView(<OrganizerPage />);
  return { backend, view };
}

/** A card's name: its prompt, then the tags it shows. */
const card = (n: number) => new RegExp(`^card ${n}( ·|$)`);

const selectedIds = () => [...useOrganizer.getState().selected].sort((a, b) => a - b);

beforeEach(resetOrganizerForTests);

describe('organizer', () => {
  it('shows the grid grouped by folder with counts', async () => {
    setup();
    await screen.findByRole('button', { name: card(1) });
    const grid = screen.getByTestId('organizer-grid');
    expect(within(grid).getByRole('heading', { name: /Default/ })).toHaveTextContent('6');
    expect(within(grid).getByRole('heading', { name: /Posters/ })).toHaveTextContent('2');
    expect(screen.getByRole('heading', { name: /All Images/ })).toHaveTextContent('(8 items)');
  });

  it('selects with click, Shift and Ctrl, and by keyboard', async () => {
    setup();
    await user.click(await screen.findByRole('button', { name: card(2) }));
    await user.keyboard('{Shift>}');
    await user.click(screen.getByRole('button', { name: card(5) }));
    await user.keyboard('{/Shift}{Control>}');
    await user.click(screen.getByRole('button', { name: card(7) }));
    await user.click(screen.getByRole('button', { name: card(3) }));
    await user.keyboard('{/Control}');
    expect(selectedIds()).toEqual([2, 4, 5, 7]);
    expect(screen.getByText('4 selected')).toBeInTheDocument();

    // Keyboard: arrows move the focus, Space chooses, Shift+Enter adds the range.
    act(() => screen.getByRole('button', { name: card(1) }).focus());
    await user.keyboard(' ');
    expect(selectedIds()).toEqual([1]);
    await user.keyboard('{ArrowRight}{ArrowRight}');
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: card(3) })));
    await user.keyboard('{Shift>}{Enter}{/Shift}');
    expect(selectedIds()).toEqual([1, 2, 3]);
    // The grid is one stop of Tab: the card the arrows moved to.
    const stops = () => [...screen.getByTestId('organizer-grid').querySelectorAll('[tabindex="0"]')].map((e) => e.getAttribute('aria-label'));
    expect(stops()).toEqual(['card 3 · even all']);

    await user.keyboard('{Control>}a{/Control}');
    expect(selectedIds()).toEqual([1, 2, 3, 4, 5, 6, 7, 8]);
  });

  it('moves the dragged selection onto a folder, also the one it is in', async () => {
    const { backend } = setup();
    await user.click(await screen.findByRole('button', { name: card(1) }));
    const posters = screen.getByRole('button', { name: /Posters/ }).closest('li') as HTMLElement;
    const defaults = screen.getByRole('button', { name: /Default/ }).closest('li') as HTMLElement;
    const drag = (from: HTMLElement, to: HTMLElement) => {
      const data = new Map<string, string>();
      const dataTransfer = {
        setData: (k: string, v: string) => data.set(k, v),
        getData: (k: string) => data.get(k) ?? '',
        get types() {
          return [...data.keys()];
        },
        effectAllowed: '',
        dropEffect: '',
      };
      fireEvent.dragStart(from, { dataTransfer });
      fireEvent.dragOver(to, { dataTransfer });
      fireEvent.drop(to, { dataTransfer });
    };
    // An unselected card drags alone.
    drag(screen.getByRole('button', { name: card(3) }), posters);
    await waitFor(() => expect(backend.callsOf('BulkMovePromptHistoryToFolder')).toEqual([[[3], 2]]));
    await waitFor(() => expect(selectedIds()).toEqual([]));
    drag(screen.getByRole('button', { name: card(2) }), defaults);
    await waitFor(() => expect(backend.callsOf('BulkMovePromptHistoryToFolder').at(-1)).toEqual([[2], 1]));
    await waitFor(() => expect(backend.callsOf('GetHistoryPage').length).toBeGreaterThanOrEqual(3));
  });

  it('adds and removes tags of the selection', async () => {
    const { backend } = setup({
      BulkAddTag: (_ids, tag) => {
        if (tag === 'bad') throw 'no';
        return null;
      },
    });
    await user.click(await screen.findByRole('button', { name: card(1) }));
    await user.keyboard('{Control>}');
    await user.click(screen.getByRole('button', { name: card(3) }));
    await user.keyboard('{/Control}');
    const shared = screen.getByTestId('shared-tags');
    expect(within(shared).getAllByRole('button').map((b) => b.textContent)).toEqual(['all', 'even']);

    await user.type(screen.getByRole('combobox', { name: 'Add tag' }), '  Sunset {Enter}');
    await waitFor(() => expect(backend.callsOf('BulkAddTag')).toEqual([[[1, 3], 'sunset']]));
    await user.click(within(shared).getByRole('button', { name: 'Remove tag from selection: even' }));
    await waitFor(() => expect(backend.callsOf('BulkRemoveTag')).toEqual([[[1, 3], 'even']]));

    await user.type(screen.getByRole('combobox', { name: 'Add tag' }), 'bad{Enter}');
    await waitFor(() => expect(useNotices.getState().notices.at(-1)?.message).toBe('Failed to add tag'));
  });

  it('keeps the open folder and the selection when the view is left and opened again', async () => {
    const first = setup();
    await user.click(await screen.findByRole('button', { name: /Posters/ }));
    await user.click(await screen.findByRole('button', { name: card(8) }));
    first.view.unmount();
    renderView(<OrganizerPage />);
    expect(await screen.findByRole('heading', { name: /Posters/ })).toHaveTextContent('(2 items)');
    expect(screen.getByRole('button', { name: card(8) })).toHaveAttribute('aria-pressed', 'true');
  });

  it('creates, renames and deletes folders', async () => {
    const backend = installBackend({
      ...pagedHistory(library),
      CountHistoryByFolder: () => counts(library()),
      ListFolders: () => folders,
      CreateFolder: (name) => ({ id: 3, name, created_at: '' }),
      RenameFolder: () => null,
      DeleteFolder: () => {
        throw 'cannot delete the active folder';
      },
    });
    renderView(<OrganizerPage />);
    await user.click(await screen.findByRole('button', { name: 'New Folder' }));
    await user.type(screen.getByPlaceholderText('Folder Name'), 'Trips{Enter}');
    await waitFor(() => expect(backend.callsOf('CreateFolder')).toEqual([['Trips']]));

    const posters = screen.getByRole('button', { name: /Posters/ }).closest('li') as HTMLElement;
    await user.click(within(posters).getByRole('button', { name: 'Rename' }));
    await user.clear(screen.getByRole('textbox', { name: 'Rename' }));
    await user.type(screen.getByRole('textbox', { name: 'Rename' }), 'Prints{Enter}');
    await waitFor(() => expect(backend.callsOf('RenameFolder')).toEqual([[2, 'Prints']]));

    await user.click(within(screen.getByRole('button', { name: /Posters/ }).closest('li') as HTMLElement).getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(useNotices.getState().notices.at(-1)?.message).toMatch(/cannot delete the active folder/));
    // Folder 1 offers neither rename nor delete.
    const defaults = screen.getByRole('button', { name: /Default/ }).closest('li') as HTMLElement;
    expect(within(defaults).queryByRole('button', { name: 'Delete' })).toBeNull();
  });

  it('keeps every group where it is while later pages fill their places', async () => {
    // Two folders, entries alternating: every page adds to both groups.
    const big = Array.from({ length: 230 }, (_, i) => anEntry({ id: i + 1, folder_id: i % 2 ? 2 : 1, prompt: `card ${i + 1}`, tags: [] }));
    let release = () => {};
    const { backend } = setup({
      ...pagedHistory(() => big),
      GetHistoryPage: async (cursor, limit) => {
        // Later pages wait until the test lets them through.
        if (cursor) await new Promise<void>((go) => (release = go));
        return { items: big.slice(Number(cursor || 0), Number(cursor || 0) + limit), next_cursor: Number(cursor || 0) + limit < big.length ? String(Number(cursor || 0) + limit) : '' };
      },
      CountHistoryByFolder: () => counts(big),
    });
    await screen.findByRole('button', { name: card(1) });
    const grid = screen.getByTestId('organizer-grid');
    // Scrolled to where Default's group ends and Posters' begins.
    grid.scrollTop = 4500;
    grid.dispatchEvent(new Event('scroll'));
    await waitFor(() => expect(within(grid).getByRole('heading', { name: /Posters/ })).toBeInTheDocument());
    const layout = () => ({
      height: (grid.firstElementChild as HTMLElement).style.height,
      rows: [...grid.querySelectorAll<HTMLElement>('.organizer-group, .organizer-card-row')].map((row) => row.style.transform),
    });
    const before = layout();
    // The first page read half of Default's 115; the rest of its places wait empty.
    expect(grid.dataset.loaded).toBe('100');
    expect(grid.querySelectorAll('.organizer-card.is-unread').length).toBeGreaterThan(0);
    expect(screen.getByRole('heading', { name: /All Images/ })).toHaveTextContent('(230 items)');

    // The drawn rows have unread places, so the next page is asked for at once.
    await waitFor(() => expect(backend.callsOf('GetHistoryPage')).toContainEqual(['100', 100]));
    act(() => release());
    await waitFor(() => expect(grid.dataset.loaded).toBe('200'));
    expect(layout()).toEqual(before);
    await waitFor(() => expect(backend.callsOf('GetHistoryPage')).toContainEqual(['200', 100]));
    act(() => release());
    await waitFor(() => expect(grid.dataset.loaded).toBe('230'));
    expect(layout()).toEqual(before);
  });

  it('moves the selection to a folder by keyboard and puts the focus on that folder', async () => {
    const { backend } = setup();
    await screen.findByRole('button', { name: card(2) });
    act(() => screen.getByRole('button', { name: card(2) }).focus());
    await user.keyboard(' ');
    await user.selectOptions(screen.getByRole('combobox', { name: 'Move to Folder' }), 'Posters');
    await user.click(screen.getByRole('button', { name: 'Move' }));
    await waitFor(() => expect(backend.callsOf('BulkMovePromptHistoryToFolder')).toEqual([[[2], 2]]));
    await waitFor(() => expect(document.activeElement).toBe(screen.getByRole('button', { name: /Posters/ })));
    expect(useNotices.getState().notices.at(-1)?.message).toBe('Moved 1 images to Posters');
    expect(selectedIds()).toEqual([]);
  });

  it('counts the whole library per folder and reads later pages as the grid nears its end', async () => {
    const big = Array.from({ length: 230 }, (_, i) => anEntry({ id: i + 1, folder_id: i % 2 ? 2 : 1, prompt: `card ${i + 1}`, tags: [] }));
    const { backend } = setup({ ...pagedHistory(() => big), CountHistoryByFolder: () => counts(big) });
    await screen.findByRole('button', { name: card(1) });
    // The sidebar counts every entry, not only the first page's.
    const sidebar = screen.getByRole('button', { name: /Posters/ }).closest('li') as HTMLElement;
    expect(sidebar).toHaveTextContent('115');

    await user.click(screen.getByRole('button', { name: /Posters/ }));
    const grid = screen.getByTestId('organizer-grid');
    for (const cursor of ['100', '200']) {
      grid.scrollTop = 100_000;
      grid.dispatchEvent(new Event('scroll'));
      await waitFor(() => expect(backend.callsOf('GetHistoryPage')).toContainEqual([cursor, 100]));
    }
    await waitFor(() => expect(screen.getByRole('heading', { name: /Posters/ })).toHaveTextContent('(115 items)'));
    expect(backend.callsOf('GetHistoryPage')).toHaveLength(3);
  });
});
