import type { ReactNode } from 'react';
import { Button } from 'react-bootstrap';
import { useNavigate } from 'react-router';
import { useT } from '../../../i18n';
import { backTarget, pageTitle } from './routes';

interface Props {
  /** The route part after "/settings/", undefined on the dashboard. */
  page: string | undefined;
  children: ReactNode;
}

/** The bar above every settings page and the centred column below it. */
export function SettingsFrame({ page, children }: Props) {
  const t = useT();
  const navigate = useNavigate();
  const back = backTarget(page);
  const title = page === undefined ? undefined : pageTitle(page);
  return (
    <div className="settings-frame">
      <nav className="settings-bar" aria-label={t('settings')}>
        <div className="d-flex align-items-center gap-2 min-w-0">
          <Button variant="outline-secondary" className="settings-back rounded-pill" onClick={() => navigate(back.to)}>
            <i className={`bi ${back.icon} me-2`} aria-hidden="true" />
            {t(back.label)}
          </Button>
          {title && (
            <span className="settings-crumb text-truncate">
              <i className="bi bi-chevron-right mx-1 text-body-secondary" aria-hidden="true" />
              {t(title)}
            </span>
          )}
        </div>
        <Button variant="outline-primary" onClick={() => navigate('/')}>
          <i className="bi bi-arrow-left me-2" aria-hidden="true" />
          {t('backToStudio')}
        </Button>
      </nav>
      <main className={`settings-content ${page === undefined ? 'settings-wide' : ''}`}>{children}</main>
    </div>
  );
}
