// Page-wide notices (toasts), newest last. The list stays short and quiet:
//   - at most MAX_NOTICES; a new one pushes out the oldest,
//   - a notice with the text and kind of one still listed is not added again: that one
//     counts the repeat, takes the newest image and action, moves to the newest place
//     and starts its time again,
//   - a notice is shown for 3.5 s by its view; the list drops it after 8 s in any case,
//     except while the user holds it (pointer over it, or the keyboard in it).
// The view keeps the stack above `floor`, the top edge of what notices must not cover.
import { create } from 'zustand';
import { nextNoticeId } from '../lib/noticeIds';

export type NoticeType = 'info' | 'success' | 'warning' | 'error';

export interface Notice {
  id: number;
  message: string;
  type: NoticeType;
  imageUrl?: string;
  action?: () => void;
  /** How many times it was raised; above 1 after repeats. */
  count: number;
}

export const NOTICE_SHOWN_MS = 3500;
export const NOTICE_KEPT_MS = 8000;
export const MAX_NOTICES = 3;

interface NoticeState {
  notices: Notice[];
  /** Viewport y above which the stack must end (the top of the queue card); null: the window's bottom. */
  floor: number | null;
  dismiss: (id: number) => void;
}

const removals = new Map<number, ReturnType<typeof setTimeout>>();
const held = new Set<number>();

function forget(id: number): void {
  clearTimeout(removals.get(id));
  removals.delete(id);
  held.delete(id);
}

function scheduleRemoval(id: number): void {
  clearTimeout(removals.get(id));
  removals.set(
    id,
    setTimeout(() => useNotices.getState().dismiss(id), NOTICE_KEPT_MS),
  );
}

export const useNotices = create<NoticeState>((set) => ({
  notices: [],
  floor: null,
  dismiss: (id) => {
    forget(id);
    set((s) => ({ notices: s.notices.filter((n) => n.id !== id) }));
  },
}));

export function notify(message: string, type: NoticeType = 'info', imageUrl?: string, action?: () => void): number {
  const { notices } = useNotices.getState();
  const repeated = notices.find((n) => n.message === message && n.type === type);
  if (repeated) {
    const merged: Notice = { id: repeated.id, message, type, count: repeated.count + 1 };
    if (imageUrl ?? repeated.imageUrl) merged.imageUrl = imageUrl ?? repeated.imageUrl;
    if (action ?? repeated.action) merged.action = action ?? repeated.action;
    useNotices.setState({ notices: [...notices.filter((n) => n.id !== repeated.id), merged] });
    if (!held.has(repeated.id)) scheduleRemoval(repeated.id);
    return repeated.id;
  }
  const id = nextNoticeId(Date.now(), notices.map((n) => n.id));
  const notice: Notice = { id, message, type, count: 1 };
  if (imageUrl) notice.imageUrl = imageUrl;
  if (action) notice.action = action;
  const kept = [...notices, notice];
  while (kept.length > MAX_NOTICES) forget(kept.shift()!.id);
  useNotices.setState({ notices: kept });
  scheduleRemoval(id);
  return id;
}

/** While held (read with the pointer or the keyboard), a notice stays listed; let go, it has its full time again. */
export function holdNotice(id: number, holding: boolean): void {
  if (holding) {
    held.add(id);
    clearTimeout(removals.get(id));
    removals.delete(id);
  } else if (held.delete(id) && useNotices.getState().notices.some((n) => n.id === id)) {
    scheduleRemoval(id);
  }
}

/** Keeps the stack above viewport y `top` (null: no limit), for a floating card that notices must not cover. */
export function keepNoticesAbove(top: number | null): void {
  if (useNotices.getState().floor !== top) useNotices.setState({ floor: top });
}

/**
 * How many of the newest notices fit in `room` pixels, given each one's height
 * (newest last) and the gap between two; at least one, so the latest is never hidden.
 */
export function noticesThatFit(heights: readonly number[], room: number, gap: number): number {
  let used = 0;
  let fit = 0;
  for (let i = heights.length - 1; i >= 0; i--) {
    used += (heights[i] ?? 0) + (fit > 0 ? gap : 0);
    if (used > room) break;
    fit++;
  }
  return Math.max(fit, Math.min(1, heights.length));
}
