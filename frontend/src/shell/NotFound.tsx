import { Button } from 'react-bootstrap';
import { useLocation, useNavigate } from 'react-router';
import { useT } from '../i18n';

export function NotFound() {
  const t = useT();
  const navigate = useNavigate();
  const { pathname } = useLocation();
  return (
    <div className="container py-5 text-center">
      <h1 className="display-1 fw-bold text-body-secondary">404</h1>
      <p className="lead">
        {t('pageNotFound')} ({pathname})
      </p>
      <Button variant="primary" onClick={() => navigate('/')}>
        <i className="bi bi-house me-2" aria-hidden="true" />
        {t('goHome')}
      </Button>
    </div>
  );
}
