import type { KeyboardEvent, MouseEvent } from 'react';
import { Toast, ToastContainer } from 'react-bootstrap';
import { type MessageKey, useT } from '../i18n';
import { type Notice, NOTICE_SHOWN_MS, type NoticeType, useNotices } from './notices';

const LOOK: Record<NoticeType, { icon: string; title: MessageKey }> = {
  error: { icon: 'bi-x-octagon-fill text-danger', title: 'error' },
  success: { icon: 'bi-check-circle-fill text-success', title: 'success' },
  warning: { icon: 'bi-exclamation-triangle-fill text-warning', title: 'warning' },
  info: { icon: 'bi-info-circle-fill text-primary', title: 'info' },
};

function NoticeToast({ notice }: { notice: Notice }) {
  const t = useT();
  const dismiss = useNotices((s) => s.dismiss);
  const look = LOOK[notice.type] ?? LOOK.info;
  const close = () => dismiss(notice.id);
  const { action } = notice;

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
  const bodyProps = action ? { role: 'button', tabIndex: 0, onKeyDown, className: 'notice-action' } : {};

  return (
    <Toast
      onClose={close}
      autohide
      delay={NOTICE_SHOWN_MS}
      data-type={notice.type}
      className={action ? 'notice notice-clickable' : 'notice'}
      onClick={action ? onClick : undefined}
    >
      <Toast.Header closeLabel={t('close')}>
        <i className={`bi ${look.icon} me-2`} aria-hidden="true" />
        <strong className="me-auto">{t(look.title)}</strong>
        <small className="text-body-secondary">{t('justNow')}</small>
      </Toast.Header>
      <Toast.Body {...bodyProps}>
        <div className="notice-message">{notice.message}</div>
        {notice.imageUrl && <img src={notice.imageUrl} alt="" className="notice-image mt-2" />}
      </Toast.Body>
    </Toast>
  );
}

/** The stack of notices at the top right, below the header line. */
export function Notices() {
  const t = useT();
  const notices = useNotices((s) => s.notices);
  return (
    <ToastContainer className="notice-stack" aria-label={t('notices')}>
      {notices.map((n) => (
        <NoticeToast key={n.id} notice={n} />
      ))}
    </ToastContainer>
  );
}
