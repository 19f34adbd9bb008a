import { Button } from 'react-bootstrap';
import { useRouteError } from 'react-router';
import { useT } from '../i18n';

/**
 * Shown in place of a view that failed while rendering, inside the frame (notices and
 * dialogs keep working): the reason as text, and the way back to the Studio or a reload.
 */
export function ViewError() {
  const t = useT();
  const error = useRouteError();
  console.error('a view failed:', error);
  const reason = error instanceof Error ? error.message : String(error);
  return (
    <div className="container py-5 text-center" role="alert">
      <h1 className="h3">{t('viewFailed')}</h1>
      <p className="text-body-secondary text-break">{reason}</p>
      <div className="d-flex justify-content-center gap-2">
        {/* A plain link: it works even when the failed view never finished mounting. */}
        <Button variant="primary" href="#/">
          <i className="bi bi-house me-2" aria-hidden="true" />
          {t('goHome')}
        </Button>
        <Button variant="outline-secondary" onClick={() => window.location.reload()}>
          <i className="bi bi-arrow-clockwise me-2" aria-hidden="true" />
          {t('reloadPage')}
        </Button>
      </div>
    </div>
  );
}
