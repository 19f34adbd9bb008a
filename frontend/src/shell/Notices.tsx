// The stack of notices at the top right, below the header line. It never takes the
// keyboard: no notice is focused when it appears, and when a notice that holds the
// focus goes away, the focus goes back to where it was before it entered the stack.
// The stack keeps above the floor its store names (the queue card); when not all
// notices fit, the oldest are hidden first.
import { useEffect, useLayoutEffect, useRef, useState, type FocusEvent, type KeyboardEvent, type MouseEvent } from 'react';
import { CloseButton } from 'react-bootstrap';
import { type MessageKey, useT } from '../i18n';
import { holdNotice, type Notice, NOTICE_SHOWN_MS, type NoticeType, noticesThatFit, useNotices } from './notices';

const LOOK: Record<NoticeType, { icon: string; title: MessageKey }> = {
  error: { icon: 'bi-x-octagon-fill text-danger', title: 'error' },
  success: { icon: 'bi-check-circle-fill text-success', title: 'success' },
  warning: { icon: 'bi-exclamation-triangle-fill text-warning', title: 'warning' },
  info: { icon: 'bi-info-circle-fill text-primary', title: 'info' },
};

/** Space between two notices and above the floor, as in the style sheet. */
const GAP = 12;

function NoticeToast({ notice, hidden }: { notice: Notice; hidden: boolean }) {
  const t = useT();
  const dismiss = useNotices((s) => s.dismiss);
  const look = LOOK[notice.type] ?? LOOK.info;
  const close = () => dismiss(notice.id);
  const { action, count } = notice;
  const [pointerOver, setPointerOver] = useState(false);
  const [focused, setFocused] = useState(false);
  const holding = pointerOver || focused;

  // Shown for its time from the last repeat; the time stops while the user reads it.
  useEffect(() => {
    if (holding) return;
    const timer = setTimeout(() => useNotices.getState().dismiss(notice.id), NOTICE_SHOWN_MS);
    return () => clearTimeout(timer);
  }, [notice.id, count, holding]);
  useEffect(() => holdNotice(notice.id, holding), [notice.id, holding]);

  const run = () => {
    action?.();
    close();
  };
  // The whole notice reacts to the mouse; its body is the keyboard's button,
  // since the close button may not sit inside a button.
  const onClick = (e: MouseEvent) => {
    if ((e.target as HTMLElement).closest('.btn-close')) return;
    run();
  };
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key !== 'Enter' && e.key !== ' ') return;
    e.preventDefault();
    run();
  };
  const bodyProps = action ? { role: 'button', tabIndex: 0, onKeyDown, className: 'toast-body notice-action' } : { className: 'toast-body' };

  return (
    <div
      className={`toast show notice${action ? ' notice-clickable' : ''}`}
      role={notice.type === 'error' ? 'alert' : undefined}
      aria-atomic="true"
      data-type={notice.type}
      data-notice-id={notice.id}
      hidden={hidden}
      onClick={action ? onClick : undefined}
      onMouseEnter={() => setPointerOver(true)}
      onMouseLeave={() => setPointerOver(false)}
      onFocus={() => setFocused(true)}
      onBlur={(e: FocusEvent) => !e.currentTarget.contains(e.relatedTarget as Node | null) && setFocused(false)}
    >
      <div className="toast-header">
        <i className={`bi ${look.icon} me-2`} aria-hidden="true" />
        <strong className="me-auto">{t(look.title)}</strong>
        {count > 1 && (
          <span className="badge rounded-pill text-bg-secondary notice-count me-2">
            <span aria-hidden="true">×{count}</span>
            <span className="visually-hidden">{t('noticeRepeated', { count })}</span>
          </span>
        )}
        <small className="text-body-secondary">{t('justNow')}</small>
        <CloseButton className="ms-2" aria-label={t('close')} onClick={close} />
      </div>
      <div {...bodyProps}>
        <div className="notice-message">{notice.message}</div>
        {notice.imageUrl && <img src={notice.imageUrl} alt="" className="notice-image mt-2" />}
      </div>
    </div>
  );
}

/** The stack of notices at the top right, below the header line. */
export function Notices() {
  const t = useT();
  const notices = useNotices((s) => s.notices);
  const floor = useNotices((s) => s.floor);
  const stack = useRef<HTMLElement>(null);
  const heights = useRef(new Map<number, number>());
  const [shown, setShown] = useState(notices.length);
  const [layout, setLayout] = useState(0);
  const focusInside = useRef(false);
  const returnTo = useRef<HTMLElement | null>(null);

  // A window resize or a notice that changes its height (its image loaded) fits the stack again.
  useEffect(() => {
    const element = stack.current;
    const again = () => setLayout((n) => n + 1);
    window.addEventListener('resize', again);
    const observer = typeof ResizeObserver === 'undefined' ? null : new ResizeObserver(again);
    if (element) observer?.observe(element);
    return () => {
      window.removeEventListener('resize', again);
      observer?.disconnect();
    };
  }, []);

  useLayoutEffect(() => {
    const element = stack.current;
    if (!element) return;
    for (const child of element.children) {
      const box = child as HTMLElement;
      if (!box.hidden) heights.current.set(Number(box.dataset.noticeId), box.offsetHeight);
    }
    for (const id of heights.current.keys()) if (!notices.some((n) => n.id === id)) heights.current.delete(id);
    const room = (floor ?? window.innerHeight) - element.getBoundingClientRect().top - GAP;
    setShown(noticesThatFit(notices.map((n) => heights.current.get(n.id) ?? 0), room, GAP));
  }, [notices, floor, layout]);

  // A notice that held the focus has gone: the focus goes back where it came from.
  useLayoutEffect(() => {
    if (!focusInside.current || stack.current?.contains(document.activeElement)) return;
    focusInside.current = false;
    if (returnTo.current?.isConnected) returnTo.current.focus();
    returnTo.current = null;
  });

  const onFocus = (e: FocusEvent) => {
    if (!focusInside.current) returnTo.current = e.relatedTarget as HTMLElement | null;
    focusInside.current = true;
  };
  const onBlur = (e: FocusEvent) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) focusInside.current = false;
  };

  const firstShown = notices.length - shown;
  return (
    <section ref={stack} className="toast-container notice-stack" aria-label={t('notices')} aria-live="polite" onFocus={onFocus} onBlur={onBlur}>
      {notices.map((n, i) => (
        <NoticeToast key={n.id} notice={n} hidden={i < firstShown} />
      ))}
    </section>
  );
}
