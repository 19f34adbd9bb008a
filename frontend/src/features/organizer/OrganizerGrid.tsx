// The cards of the open view, grouped by folder in the all-images view. Rows of
// cards are virtualised: only those near the visible part are in the document.
// Each group keeps room for every card it will hold (its folder's count), so the
// pages that arrive while the user scrolls fill places in the groups instead of
// lengthening them: nothing above the viewport moves. Places not read yet show
// an empty card, and a drawn row with one asks for the next page.
// Cards are memoised and share one stable set of actions, so a page arriving or
// a scroll step redraws only the cards that came into view or changed.
// Drawn rows sit in slots that stay in the document (see rowSlots), so a scroll
// step restyles only the rows it brings in. The slots' order is not the rows'
// order, so the list names its rows in their order (aria-owns): a screen reader
// reads them top to bottom, as they are seen.
// The keyboard: the grid is one stop of Tab (the card last focused, or the first
// drawn one), and the arrows, Home and End move within it.
import { useVirtualizer } from '@tanstack/react-virtual';
import { memo, useEffect, useLayoutEffect, useMemo, useRef, useState, type DragEvent, type KeyboardEvent, type MouseEvent } from 'react';
import { Badge } from 'react-bootstrap';
import type { ImageDetails } from '../../api/types';
import { LazyThumbnail } from '../../components/LazyThumbnail';
import { useT } from '../../i18n';
import { bySlot, useSlotCount } from './rowSlots';
import { DRAG_TYPE } from './FolderSidebar';
import { viewOrder, type FolderGroup } from './organizerRules';
import { clickEntry, selectOnly, useOrganizer } from './organizerStore';

const MIN_CARD = 150;
const GAP = 12;
const TAG_LINE = 30;
const HEADING = 44;
/** Rows of cards before the end at which the next page is asked for. */
const NEAR_END_ROWS = 6;

type GridRow =
  | { kind: 'heading'; group: FolderGroup }
  /** `entries` are the row's cards read so far; `places` how many it holds in all; `first` the view-order index of its first card. */
  | { kind: 'cards'; entries: ImageDetails[]; places: number; first: number };

/** The element id of a drawn row (one grid is shown at a time). */
const rowId = (index: number) => `organizer-row-${index}`;

/** Splits the groups into (optional) headings and rows of `columns` places. */
function gridRows(groups: readonly FolderGroup[], headings: boolean, columns: number): GridRow[] {
  const rows: GridRow[] = [];
  let index = 0;
  for (const group of groups) {
    if (headings) rows.push({ kind: 'heading', group });
    for (let place = 0; place < group.size; place += columns) {
      rows.push({ kind: 'cards', entries: group.entries.slice(place, place + columns), places: Math.min(columns, group.size - place), first: index + place });
    }
    index += group.entries.length;
  }
  return rows;
}

interface OrganizerGridProps {
  /** The view's groups; in the all-images view each is drawn under a heading. */
  groups: readonly FolderGroup[];
  headings: boolean;
  /** Called while a drawn row has places not read yet, or the drawn rows near the end (to read the next page). */
  onNeedMore?: () => void;
}

export function OrganizerGrid({ groups, headings, onNeedMore }: OrganizerGridProps) {
  const t = useT();
  const selected = useOrganizer((s) => s.selected);
  const scroller = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);

  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    setWidth(element.clientWidth);
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => setWidth(element.clientWidth));
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  const inner = Math.max(width - 2 * GAP, MIN_CARD);
  const columns = Math.max(1, Math.floor((inner + GAP) / (MIN_CARD + GAP)));
  const card = Math.floor((inner - GAP * (columns - 1)) / columns);
  const order = useMemo(() => viewOrder(groups), [groups]);
  const ids = useMemo(() => order.map((e) => e.id), [order]);
  const rows = useMemo(() => gridRows(groups, headings, columns), [groups, headings, columns]);
  // The rows' heights change only with the columns, the card size or a group's size.
  const layout = `${columns}:${card}:${headings}:${groups.map((g) => g.size).join(',')}`;

  // The card Tab lands on: the one last focused while it is drawn, else the first drawn.
  const [focusedIndex, setFocusedIndex] = useState(0);
  const virtualizer = useVirtualizer({
    count: rows.length,
    getScrollElement: () => scroller.current,
    estimateSize: (i) => (rows[i]?.kind === 'heading' ? HEADING : card + TAG_LINE + GAP),
    overscan: 3,
  });
  useEffect(() => virtualizer.measure(), [virtualizer, layout]);

  const drawn = virtualizer.getVirtualItems();
  const slots = useSlotCount(drawn.length);
  const drawnCards = drawn.flatMap((item) => {
    const row = rows[item.index];
    return row?.kind === 'cards' && row.entries.length > 0 ? [[row.first, row.first + row.entries.length - 1] as const] : [];
  });
  const tabStop = drawnCards.some(([from, to]) => focusedIndex >= from && focusedIndex <= to) ? focusedIndex : (drawnCards[0]?.[0] ?? -1);
  const lastDrawn = drawn.at(-1)?.index;
  const unread = drawn.some((item) => {
    const row = rows[item.index];
    return row?.kind === 'cards' && row.entries.length < row.places;
  });
  useEffect(() => {
    if (onNeedMore && (unread || lastDrawn === undefined || lastDrawn >= rows.length - NEAR_END_ROWS)) onNeedMore();
  }, [onNeedMore, unread, lastDrawn, rows.length]);

  /** Brings a card into view and gives it the focus (keyboard moves through the grid). */
  const focusCard = (index: number) => {
    const target = order[index];
    if (!target) return;
    const row = rows.findIndex((r) => r.kind === 'cards' && index >= r.first && index < r.first + r.entries.length);
    if (row >= 0) virtualizer.scrollToIndex(row, { align: 'auto' });
    const find = () => scroller.current?.querySelector<HTMLElement>(`[data-entry-id="${target.id}"]`);
    // A card scrolled in from far away is drawn with the next frame.
    const shown = find();
    if (shown) shown.focus();
    else requestAnimationFrame(() => find()?.focus());
  };

  // The actions read the grid of the latest render through this ref, so their
  // identity never changes and memoised cards stay as they are.
  const latest = useRef({ ids, order, columns, focusCard });
  latest.current = { ids, order, columns, focusCard };
  const actions = useMemo<CardActions>(() => {
    const focused = (index: number) => setFocusedIndex(index);
    const choose = (id: number, e: MouseEvent | KeyboardEvent) =>
      clickEntry(id, { toggle: e.ctrlKey || e.metaKey, range: e.shiftKey }, latest.current.ids);
    return {
      choose,
      focused,
      keyDown: (e, entry, index) => {
        const { order: shown, columns: across, focusCard: focus } = latest.current;
        const moves: Record<string, number> = { ArrowRight: 1, ArrowLeft: -1, ArrowDown: across, ArrowUp: -across, Home: -index, End: shown.length - 1 - index };
        if (e.key === 'Enter' || e.key === ' ') {
          e.preventDefault();
          choose(entry.id, e);
        } else if (e.key in moves) {
          e.preventDefault();
          focus(Math.min(shown.length - 1, Math.max(0, index + (moves[e.key] ?? 0))));
        }
      },
      dragStart: (e, entry) => {
        let dragged = [...useOrganizer.getState().selected];
        if (!dragged.includes(entry.id)) {
          selectOnly([entry.id]);
          dragged = [entry.id];
        }
        e.dataTransfer.setData(DRAG_TYPE, JSON.stringify(dragged));
        e.dataTransfer.effectAllowed = 'move';
      },
    };
  }, []);

  if (rows.length === 0) {
    return (
      <div ref={scroller} className="organizer-grid">
        <p className="organizer-empty text-body-secondary">{t('noImagesInFolder')}</p>
      </div>
    );
  }

  return (
    <div ref={scroller} className="organizer-grid" data-testid="organizer-grid" data-loaded={order.length} data-total={groups.reduce((sum, g) => sum + g.size, 0)}>
      <div className="organizer-rows" style={{ height: virtualizer.getTotalSize() }} aria-owns={drawn.map((item) => rowId(item.index)).join(' ')}>
        {bySlot(drawn, slots).map((item, slot) => {
          const row = item && rows[item.index];
          if (!item || !row) return <div key={slot} className="organizer-slot" />;
          const style = { transform: `translateY(${item.start}px)`, height: item.size };
          return (
            <div key={slot} className="organizer-slot">
              {row.kind === 'heading' ? (
                <h3 key={item.key} id={rowId(item.index)} className="organizer-group h6" style={style}>
                  <i className="bi bi-folder me-2" aria-hidden="true" />
                  {row.group.name ?? `${t('folder')} ${row.group.folderId}`}
                  <Badge bg="secondary" pill className="ms-2">
                    {row.group.size}
                  </Badge>
                </h3>
              ) : (
                <div key={item.key} id={rowId(item.index)} className="organizer-card-row" style={{ ...style, gridTemplateColumns: `repeat(${columns}, ${card}px)` }}>
                  {row.entries.map((entry, i) => (
                    <OrganizerCard
                      key={entry.id}
                      entry={entry}
                      index={row.first + i}
                      size={card}
                      selected={selected.has(entry.id)}
                      tabStop={row.first + i === tabStop}
                      actions={actions}
                    />
                  ))}
                  {Array.from({ length: row.places - row.entries.length }, (_, i) => (
                    <span key={`unread-${i}`} className="organizer-card is-unread" style={{ width: card, height: card + TAG_LINE }} aria-hidden="true" />
                  ))}
                </div>
              )}
            </div>
          );
        })}
      </div>
    </div>
  );
}

/** What a card asks of its grid. */
interface CardActions {
  choose: (id: number, e: MouseEvent | KeyboardEvent) => void;
  focused: (index: number) => void;
  keyDown: (e: KeyboardEvent, entry: ImageDetails, index: number) => void;
  dragStart: (e: DragEvent, entry: ImageDetails) => void;
}

interface OrganizerCardProps {
  entry: ImageDetails;
  /** The card's place in the view's order (keyboard moves count from it). */
  index: number;
  size: number;
  selected: boolean;
  /** The grid's one stop of Tab. */
  tabStop: boolean;
  actions: CardActions;
}

/** Tags a card shows; the rest are counted as "+N". */
const SHOWN_TAGS = 3;

/** A card's name: the prompt cut short, then the tag badges as they read. */
function cardName(prompt: string, tags: readonly string[]): string {
  const shown = tags.slice(0, SHOWN_TAGS).join(' ');
  const more = tags.length > SHOWN_TAGS ? ` +${tags.length - SHOWN_TAGS}` : '';
  return shown ? `${prompt.slice(0, 200)} · ${shown}${more}` : prompt.slice(0, 200);
}

const OrganizerCard = memo(function OrganizerCard({ entry, index, size, selected, tabStop, actions }: OrganizerCardProps) {
  const tags = entry.tags ?? [];
  return (
    <button
      type="button"
      className={`organizer-card${selected ? ' is-selected' : ''}`}
      style={{ width: size }}
      title={entry.prompt}
      // Named by its prompt (cut short: prompts can be very long) and the tags it shows.
      aria-label={cardName(entry.prompt, tags)}
      aria-pressed={selected}
      data-entry-id={entry.id}
      tabIndex={tabStop ? 0 : -1}
      draggable
      onFocus={() => actions.focused(index)}
      onClick={(e) => actions.choose(entry.id, e)}
      onKeyDown={(e) => actions.keyDown(e, entry, index)}
      // Space would click again when let go; the key press has chosen already.
      onKeyUp={(e) => e.key === ' ' && e.preventDefault()}
      onDragStart={(e) => actions.dragStart(e, entry)}
    >
      <span className="organizer-card-image" style={{ height: size }}>
        <LazyThumbnail
          file={entry.image_url || entry.filename}
          blurhash={entry.blurhash}
          size={256}
          className="organizer-thumb"
          alt={entry.prompt}
          fallback={<i className="bi bi-image organizer-card-icon" aria-hidden="true" />}
        />
        {selected && <i className="bi bi-check-circle-fill organizer-check" aria-hidden="true" />}
      </span>
      <span className="organizer-card-tags">
        {tags.slice(0, SHOWN_TAGS).map((tag) => (
          <Badge key={tag} bg="secondary" className="organizer-card-tag">
            {tag}
          </Badge>
        ))}
        {tags.length > SHOWN_TAGS && <span className="organizer-card-more">+{tags.length - SHOWN_TAGS}</span>}
      </span>
    </button>
  );
});
