// Brand anchor chips: the chosen anchors, the per-anchor/combined switch, and
// the grouped list to add one.
import { useState } from 'react';
import { Button, Dropdown } from 'react-bootstrap';
import { Dialog } from '../../components/Dialog';
import type { BrandAnchor } from '../../api/types';
import { TipButton } from '../../components/TipButton';
import { currentLocale, useT } from '../../i18n';
import { useBrandAnchors } from './data';
import { anchorGroups } from './rules';
import { setPanel, useStudio } from './studioStore';

function AnchorDetails({ anchor, onClose }: { anchor: BrandAnchor; onClose: () => void }) {
  const t = useT();
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(anchor.prompt);
    } catch (reason) {
      console.error('could not copy the anchor prompt:', reason);
    }
  };
  return (
    <Dialog aria-labelledby="anchor-details-title" show onHide={onClose} centered>
      <Dialog.Header closeButton closeLabel={t('close')}>
        <Dialog.Title id="anchor-details-title">{t('brandDetailsTitle')}</Dialog.Title>
      </Dialog.Header>
      <Dialog.Body>
        <h3 className="h6 text-break">{anchor.name}</h3>
        <div className="small text-body-secondary mb-1">{t('brandPromptLabel')}</div>
        <pre className="studio-anchor-prompt">{anchor.prompt}</pre>
      </Dialog.Body>
      <Dialog.Footer>
        <Button variant="outline-primary" onClick={() => void copy()}>
          <i className="bi bi-clipboard me-2" aria-hidden="true" />
          {t('copyToClipboard')}
        </Button>
        <Button variant="secondary" onClick={onClose}>
          {t('close')}
        </Button>
      </Dialog.Footer>
    </Dialog>
  );
}

export function AnchorPicker() {
  const t = useT();
  const anchors = useBrandAnchors().data ?? [];
  const chosen = useStudio((s) => s.panel.anchorIds);
  const batchAnchors = useStudio((s) => s.panel.batchAnchors);
  const [details, setDetails] = useState<BrandAnchor | null>(null);
  const groups = anchorGroups(anchors, chosen, t('general'), currentLocale());
  const chosenAnchors = chosen.map((id) => anchors.find((a) => a.id === id)).filter((a): a is BrandAnchor => a !== undefined);

  return (
    <div className="studio-field">
      <div className="studio-field-label">{t('brandAnchorLabel')}</div>
      <div className="studio-chips">
        {chosenAnchors.map((anchor) => (
          <span key={anchor.id} className="studio-chip">
            <span className="studio-chip-name" title={anchor.name}>
              {anchor.name}
            </span>
            <button type="button" className="studio-chip-button" aria-label={`${t('showBrandDetails')}: ${anchor.name}`} title={t('showBrandDetails')} onClick={() => setDetails(anchor)}>
              <i className="bi bi-eye" aria-hidden="true" />
            </button>
            <button
              type="button"
              className="studio-chip-button"
              aria-label={`${t('remove')}: ${anchor.name}`}
              title={t('remove')}
              onClick={() => setPanel({ anchorIds: chosen.filter((id) => id !== anchor.id) })}
            >
              <i className="bi bi-x-lg" aria-hidden="true" />
            </button>
          </span>
        ))}
        {chosen.length > 1 && (
          <TipButton
            tip={batchAnchors ? t('generateBatchAnchors') : t('combineAnchors')}
            variant={batchAnchors ? 'primary' : 'outline-secondary'}
            size="sm"
            className="rounded-circle studio-round-button"
            aria-pressed={batchAnchors}
            onClick={() => setPanel({ batchAnchors: !batchAnchors })}
          >
            <i className={batchAnchors ? 'bi bi-stack' : 'bi bi-layers'} aria-hidden="true" />
          </TipButton>
        )}
        <Dropdown>
          <Dropdown.Toggle variant="outline-secondary" size="sm" className="studio-add-anchor">
            <i className="bi bi-plus-lg me-1" aria-hidden="true" />
            {t('add')}
          </Dropdown.Toggle>
          <Dropdown.Menu className="studio-anchor-menu" popperConfig={{ strategy: 'fixed' }}>
            {groups.length === 0 && <Dropdown.ItemText className="text-body-secondary small">{t('noBrandAnchorsAvailable')}</Dropdown.ItemText>}
            {groups.map(({ group, anchors: list }) => (
              <div key={group}>
                <Dropdown.Header>{group}</Dropdown.Header>
                {list.map((anchor) => (
                  <Dropdown.Item key={anchor.id} as="button" onClick={() => setPanel({ anchorIds: [...chosen, anchor.id] })}>
                    {anchor.is_favorite && <i className="bi bi-star-fill text-warning me-2" aria-hidden="true" />}
                    {anchor.name}
                  </Dropdown.Item>
                ))}
              </div>
            ))}
          </Dropdown.Menu>
        </Dropdown>
      </div>
      {details && <AnchorDetails anchor={details} onClose={() => setDetails(null)} />}
    </div>
  );
}
