// Keeps a page with unsaved changes from being left by accident: a route change
// is held back (the view stays) until the user saves, discards or stays, and
// the browser asks before the document is reloaded or closed.
import { useEffect, useRef, useState } from 'react';
import { Button, Spinner } from 'react-bootstrap';
import { Dialog } from '../../../components/Dialog';
import { useBlocker, useNavigate } from 'react-router';
import { useT } from '../../../i18n';

interface Props {
  dirty: boolean;
  /** The page's own save; resolves true when it succeeded. */
  save: () => Promise<boolean>;
}

export function UnsavedChangesGuard({ dirty, save }: Props) {
  const t = useT();
  const blocker = useBlocker(
    ({ currentLocation, nextLocation }) => dirty && currentLocation.pathname !== nextLocation.pathname,
  );
  const [saving, setSaving] = useState(false);
  const navigate = useNavigate();
  // The blocker of the latest render: a save can outlive the one it started with.
  const latest = useRef(blocker);
  latest.current = blocker;

  useEffect(() => {
    if (!dirty) return;
    const ask = (e: BeforeUnloadEvent) => {
      e.preventDefault();
      // Older engines show their dialog only when returnValue is set.
      e.returnValue = '';
    };
    window.addEventListener('beforeunload', ask);
    return () => window.removeEventListener('beforeunload', ask);
  }, [dirty]);

  const blocked = blocker.state === 'blocked';
  const stay = () => {
    if (blocker.state === 'blocked') blocker.reset();
  };
  const discard = () => {
    if (blocker.state === 'blocked') blocker.proceed();
  };
  const saveAndGo = async () => {
    const target = blocker.state === 'blocked' ? blocker.location : undefined;
    setSaving(true);
    const ok = await save().finally(() => setSaving(false));
    const now = latest.current;
    if (now.state === 'blocked') {
      if (ok) now.proceed();
      else now.reset();
      return;
    }
    // The page re-rendered with the saved values while saving and its blocker let go:
    // nothing is unsaved any more, so the way the user asked for is taken directly.
    if (ok && target) navigate(target);
  };

  return (
    <Dialog show={blocked} onHide={stay} centered aria-labelledby="unsaved-changes-title">
      <Dialog.Header closeButton closeLabel={t('close')}>
        <Dialog.Title id="unsaved-changes-title">{t('unsavedChangesTitle')}</Dialog.Title>
      </Dialog.Header>
      <Dialog.Body>{t('unsavedChangesMessage')}</Dialog.Body>
      <Dialog.Footer>
        <Button variant="secondary" onClick={stay} disabled={saving}>
          {t('cancel')}
        </Button>
        <Button variant="outline-danger" onClick={discard} disabled={saving}>
          {t('discardChanges')}
        </Button>
        <Button variant="primary" onClick={() => void saveAndGo()} disabled={saving}>
          {saving && <Spinner size="sm" animation="border" className="me-2" aria-hidden="true" />}
          {t('saveChanges')}
        </Button>
      </Dialog.Footer>
    </Dialog>
  );
}
