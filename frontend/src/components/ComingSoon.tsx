import type { ReactNode } from 'react';
import { Button } from 'react-bootstrap';
import { useNavigate } from 'react-router';
import { useT } from '../i18n';

interface ComingSoonProps {
  title: string;
  /** A line about what the view is for. */
  lead?: string;
  icon: string;
  /** Offer the way back to the Studio (views without the main header). */
  backToStudio?: boolean;
  children?: ReactNode;
}

/** Stands in for a view until it is built. */
export function ComingSoon({ title, lead, icon, backToStudio = true, children }: ComingSoonProps) {
  const t = useT();
  const navigate = useNavigate();
  return (
    <div className="coming-soon container py-5">
      <div className="text-center mx-auto" style={{ maxWidth: 560 }}>
        <i className={`bi ${icon} coming-soon-icon text-primary`} aria-hidden="true" />
        <h1 className="h3 mt-3">{title}</h1>
        {lead && <p className="lead fs-6">{lead}</p>}
        <p className="text-body-secondary">{t('comingSoon')}</p>
        {children}
        {backToStudio && (
          <Button variant="outline-primary" className="mt-3" onClick={() => navigate('/')}>
            <i className="bi bi-arrow-left me-2" aria-hidden="true" />
            {t('backToStudio')}
          </Button>
        )}
      </div>
    </div>
  );
}
