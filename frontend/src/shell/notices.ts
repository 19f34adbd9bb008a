// Page-wide notices (toasts), newest last. A notice is shown for 3.5 s by its
// view; the list drops it after 8 s in any case.
import { create } from 'zustand';
import { nextNoticeId } from '../lib/noticeIds';

export type NoticeType = 'info' | 'success' | 'warning' | 'error';

export interface Notice {
  id: number;
  message: string;
  type: NoticeType;
  imageUrl?: string;
  action?: () => void;
}

export const NOTICE_SHOWN_MS = 3500;
export const NOTICE_KEPT_MS = 8000;

interface NoticeState {
  notices: Notice[];
  dismiss: (id: number) => void;
}

export const useNotices = create<NoticeState>((set) => ({
  notices: [],
  dismiss: (id) => set((s) => ({ notices: s.notices.filter((n) => n.id !== id) })),
}));

export function notify(message: string, type: NoticeType = 'info', imageUrl?: string, action?: () => void): number {
  const { notices } = useNotices.getState();
  const id = nextNoticeId(Date.now(), notices.map((n) => n.id));
  const notice: Notice = { id, message, type };
  if (imageUrl) notice.imageUrl = imageUrl;
  if (action) notice.action = action;
  useNotices.setState({ notices: [...notices, notice] });
  setTimeout(() => useNotices.getState().dismiss(id), NOTICE_KEPT_MS);
  return id;
}
