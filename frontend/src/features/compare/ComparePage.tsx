// Route "/compare/<a>/<b>": two images, by image id, in a wipe or side by side,
// with their settings table. Keys: left and right move the wipe, S swaps the two.
import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { Button, ButtonGroup, Spinner } from 'react-bootstrap';
import { useNavigate } from 'react-router';
import { GetBrandAnchors, GetImageDetails } from '../../api/commands.gen';
import { queryKeys } from '../../api/queryKeys';
import type { ImageDetails } from '../../api/types';
import { TipButton } from '../../components/TipButton';
import { useT } from '../../i18n';
import { imageUrl } from '../../lib/urls';
import { typing } from '../../lib/typing';
import { errorMessage } from '../../shell/errors';
import { notify } from '../../shell/notices';
import { sliderAfterKey } from './compareRules';
import { SideBySide, WHOLE, WipeView, type Shown, type View } from './CompareViews';
import { SettingsTable } from './SettingsTable';
import './compare.css';

function useImage(id: number) {
  const t = useT();
  const query = useQuery({ queryKey: queryKeys.imageDetails(id), queryFn: ({ signal }) => GetImageDetails(id, { signal }) });
  useEffect(() => {
    if (query.isError) notify(`${t('errorLoadingImageDetails')}: ${errorMessage(query.error)}`, 'error');
  }, [query.isError, query.error, t]);
  return query;
}

export function ComparePage({ first, second }: { first: number; second: number }) {
  const t = useT();
  const navigate = useNavigate();
  const imageA = useImage(first);
  const imageB = useImage(second);
  const anchors = useQuery({ queryKey: queryKeys.brandAnchors, queryFn: ({ signal }) => GetBrandAnchors({ signal }) });
  const [mode, setMode] = useState<'wipe' | 'side'>('wipe');
  const [position, setPosition] = useState(50);
  const [view, setView] = useState<View>(WHOLE);

  const swap = () => navigate(`/compare/${second}/${first}`, { replace: true });

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (typing(e.target) || e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === 's' || e.key === 'S') {
        e.preventDefault();
        swap();
        return;
      }
      if (mode !== 'wipe') return;
      // Arrows move the wipe from anywhere on the page; Home and End only on the slider itself.
      const onSlider = (e.target as HTMLElement | null)?.getAttribute?.('role') === 'slider';
      if (!onSlider && (e.key === 'Home' || e.key === 'End' || e.key === 'ArrowUp' || e.key === 'ArrowDown')) return;
      const next = sliderAfterKey(position, e.key, e.shiftKey);
      if (next === null) return;
      e.preventDefault();
      setPosition(next);
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  });

  const a = imageA.data;
  const b = imageB.data;
  const shown = (image: ImageDetails, tag: string): Shown => ({ url: imageUrl(image.filename), label: `${tag}: ${image.prompt || t('noPromptAvailable')}` });

  return (
    <div className="compare-page">
      <header className="compare-topbar">
        <Button variant="outline-secondary" size="sm" onClick={() => navigate(-1)}>
          <i className="bi bi-arrow-left me-2" aria-hidden="true" />
          {t('back')}
        </Button>
        <h1 className="h5 mb-0">{t('compareTitle')}</h1>
        <ButtonGroup size="sm" aria-label={t('compareMode')}>
          <Button variant={mode === 'wipe' ? 'primary' : 'outline-secondary'} aria-pressed={mode === 'wipe'} onClick={() => setMode('wipe')}>
            <i className="bi bi-layout-split me-1" aria-hidden="true" />
            {t('compareWipe')}
          </Button>
          <Button variant={mode === 'side' ? 'primary' : 'outline-secondary'} aria-pressed={mode === 'side'} onClick={() => setMode('side')}>
            <i className="bi bi-layout-sidebar-inset me-1" aria-hidden="true" />
            {t('compareSideBySide')}
          </Button>
        </ButtonGroup>
        <TipButton tip={t('compareSwap')} size="sm" variant="outline-secondary" onClick={swap} aria-keyshortcuts="S">
          <i className="bi bi-arrow-left-right me-1" aria-hidden="true" />
          {t('compareSwapShort')}
        </TipButton>
        {mode === 'side' && (
          <TipButton tip={t('compareResetZoom')} size="sm" variant="outline-secondary" disabled={view.scale === 1} onClick={() => setView(WHOLE)}>
            <i className="bi bi-zoom-out" aria-hidden="true" />
          </TipButton>
        )}
        <span className="small text-body-secondary compare-keys">{t('compareKeys')}</span>
      </header>
      {a && b ? (
        <div className="compare-body">
          <div className="compare-stage">
            {mode === 'wipe' ? (
              <WipeView first={shown(a, 'A')} second={shown(b, 'B')} position={position} onPosition={setPosition} />
            ) : (
              <SideBySide first={shown(a, 'A')} second={shown(b, 'B')} view={view} onView={setView} />
            )}
          </div>
          <SettingsTable a={a} b={b} anchors={anchors.data ?? []} />
        </div>
      ) : imageA.isPending || imageB.isPending ? (
        <div className="compare-message">
          <Spinner animation="border" size="sm" className="me-2" aria-hidden="true" />
          {t('loading')}
        </div>
      ) : (
        <div className="compare-message">{t('imageNotFound')}</div>
      )}
    </div>
  );
}
