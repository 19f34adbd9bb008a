import { useState } from 'react';
import { Badge, OverlayTrigger, Spinner, Tooltip } from 'react-bootstrap';
import { useNavigate } from 'react-router';
import { TipButton } from '../components/TipButton';
import { useT } from '../i18n';
import { AboutBox } from './AboutBox';
import { busyCount, toggleHistory, toggleQueue, useActivity } from './activity';
import { useAppInfo } from './appInfo';
import { ConnectionBadge } from './ConnectionBadge';
import { ThemeMenu } from './ThemeMenu';

function QueueButton() {
  const t = useT();
  const shown = useActivity((s) => s.queueShown);
  const count = useActivity(busyCount);
  const generating = useActivity((s) => s.generating);
  return (
    <TipButton
      tip={shown ? t('hideQueue') : t('showQueue')}
      // The count it shows is part of its name.
      aria-label={count > 0 ? `${shown ? t('hideQueue') : t('showQueue')}: ${t('queueCount', { count })}` : undefined}
      variant={shown ? 'secondary' : 'outline-secondary'}
      size="sm"
      className="header-control position-relative"
      aria-pressed={shown}
      onClick={toggleQueue}
    >
      {generating || count > 0 ? (
        <Spinner animation="border" size="sm" aria-hidden="true" />
      ) : (
        <i className="bi bi-list-task" aria-hidden="true" />
      )}
      {count > 0 && (
        <Badge bg="primary" pill className="header-count">
          {count}
        </Badge>
      )}
    </TipButton>
  );
}

export function Header() {
  const t = useT();
  const navigate = useNavigate();
  const version = useAppInfo((s) => s.version);
  const historyShown = useActivity((s) => s.historyShown);
  const [aboutOpen, setAboutOpen] = useState(false);

  return (
    <header className="app-header border-bottom">
      <div className="d-flex align-items-center gap-2 min-w-0">
        <OverlayTrigger placement="bottom" overlay={<Tooltip>{t('aboutApp')}</Tooltip>}>
          <button type="button" className="brand-button" onClick={() => setAboutOpen(true)} aria-label={t('aboutApp')}>
            <i className="bi bi-stars brand-mark" aria-hidden="true" />
            <span className="brand-name">{t('appName')}</span>
          </button>
        </OverlayTrigger>
        {/* Beside the button, not in it: the button's name says what it does. */}
        {version !== '' && (
          <Badge bg="secondary" className="version-badge" data-testid="version-badge">
            v{version}
          </Badge>
        )}
        <ConnectionBadge />
      </div>
      <nav className="header-tools" aria-label={t('mainNavigation')}>
        <ThemeMenu />
        <QueueButton />
        <TipButton
          tip={historyShown ? t('hideHistory') : t('showHistory')}
          variant={historyShown ? 'secondary' : 'outline-secondary'}
          size="sm"
          className="header-control"
          aria-pressed={historyShown}
          onClick={toggleHistory}
        >
          <i className="bi bi-clock-history" aria-hidden="true" />
        </TipButton>
        <span className="vr mx-1" aria-hidden="true" />
        <TipButton tip={t('historyDebug')} variant="outline-secondary" size="sm" className="header-control" onClick={() => navigate('/debug/history')}>
          <i className="bi bi-bug" aria-hidden="true" />
        </TipButton>
        <TipButton tip={t('organizer')} variant="outline-secondary" size="sm" className="header-control" onClick={() => navigate('/organizer')}>
          <i className="bi bi-grid-3x3-gap" aria-hidden="true" />
        </TipButton>
        <TipButton tip={t('settingsButton')} variant="outline-secondary" size="sm" className="header-control" onClick={() => navigate('/settings')}>
          <i className="bi bi-gear" aria-hidden="true" />
        </TipButton>
      </nav>
      <AboutBox show={aboutOpen} onHide={() => setAboutOpen(false)} />
    </header>
  );
}
