// Size, model, seed and steps: the settings block under the anchors.
import { useEffect } from 'react';
import { Button, ButtonGroup, Form } from 'react-bootstrap';
import { PreloadModel } from '../../api/commands.gen';
import type { ImageSize } from '../../api/types';
import { TipButton } from '../../components/TipButton';
import { textOr, useT } from '../../i18n';
import { fetchCapabilities, useConnection } from '../../shell/connection';
import { notify } from '../../shell/notices';
import { useModels, useSizes } from './data';
import { effectiveModel, SEED_LIMIT, sizeGlyph } from './rules';
import { setPanel, useStudio } from './studioStore';

const NO_SIZES: ImageSize[] = [];

export function SizeSelect() {
  const t = useT();
  const sizes = useSizes().data ?? NO_SIZES;
  const sizeId = useStudio((s) => s.panel.sizeId);
  const flipped = useStudio((s) => s.panel.flipped);
  const hasEntry = useStudio((s) => s.restoredEntry !== null);

  useEffect(() => {
    if (!hasEntry && sizeId === null && sizes[0]) setPanel({ sizeId: sizes[0].id });
  }, [hasEntry, sizeId, sizes]);

  const chosen = sizes.find((s) => s.id === sizeId) ?? sizes[0];
  const shown = (w: number, h: number) => (flipped ? [h, w] : [w, h]) as [number, number];

  return (
    <div className="studio-field">
      <label className="studio-field-label" htmlFor="studio-size">
        {t('imageSizeLabel')}
      </label>
      <div className="d-flex gap-2">
        <Form.Select id="studio-size" size="sm" value={chosen?.id ?? ''} onChange={(e) => setPanel({ sizeId: Number(e.target.value) })}>
          {sizes.map((s) => {
            const [w, h] = shown(s.width, s.height);
            return (
              <option key={s.id} value={s.id}>
                {`${sizeGlyph(w, h)} ${textOr(s.name)} (${w}x${h})`}
              </option>
            );
          })}
        </Form.Select>
        <TipButton
          tip={t('flipResolutionTooltip')}
          variant={flipped ? 'primary' : 'outline-secondary'}
          size="sm"
          aria-pressed={flipped}
          className="studio-flip"
          onClick={() => setPanel({ flipped: !flipped })}
        >
          <span aria-hidden="true">{chosen ? sizeGlyph(...shown(chosen.width, chosen.height)) : '■'}</span>
        </TipButton>
      </div>
    </div>
  );
}

export function ModelSelect() {
  const t = useT();
  const { models, defaultModel } = useModels();
  const chosen = useStudio((s) => s.panel.model);
  const capabilities = useConnection((s) => s.capabilities);
  const model = effectiveModel(chosen, defaultModel, models);

  useEffect(() => {
    if (model !== chosen && model !== '') setPanel({ model });
  }, [model, chosen]);

  useEffect(() => {
    const names = model && !models.includes(model) ? [...models, model] : models;
    if (names.length > 0) void fetchCapabilities(names);
  }, [models, model]);

  const label = (name: string) => {
    const caps = capabilities[name] ?? [];
    return caps.length > 0 ? `${name} [${caps.join(', ')}]` : name;
  };

  return (
    <div className="studio-field">
      <label className="studio-field-label" htmlFor="studio-model">
        {t('modelLabel')}
      </label>
      <Form.Select
        id="studio-model"
        size="sm"
        value={models.length === 0 ? '' : model}
        disabled={models.length === 0}
        onChange={(e) => {
          const next = e.target.value;
          setPanel({ model: next });
          notify(t('modelSwitchWarning', { model: next }), 'info');
          PreloadModel(next).catch((reason: unknown) => console.error(`could not preload ${next}:`, reason));
        }}
      >
        {models.length === 0 && <option value="">{t('loading')}</option>}
        {models.map((name) => (
          <option key={name} value={name}>
            {label(name)}
          </option>
        ))}
      </Form.Select>
    </div>
  );
}

export function SeedControl() {
  const t = useT();
  const seed = useStudio((s) => s.panel.seed);
  const random = seed === '' || seed === '-1';
  return (
    <div className="studio-field">
      <div className="studio-field-label" id="studio-seed-label">
        {t('seedLabel')}
      </div>
      <div className="d-flex gap-2 align-items-center">
        <ButtonGroup size="sm" aria-labelledby="studio-seed-label">
          <Button variant={random ? 'primary' : 'outline-secondary'} aria-pressed={random} onClick={() => setPanel({ seed: '' })}>
            <i className="bi bi-shuffle me-1" aria-hidden="true" />
            {t('random')}
          </Button>
          <Button
            variant={random ? 'outline-secondary' : 'primary'}
            aria-pressed={!random}
            onClick={() => {
              if (random) setPanel({ seed: String(Math.floor(Math.random() * SEED_LIMIT)) });
            }}
          >
            <i className="bi bi-lock me-1" aria-hidden="true" />
            {t('fixed')}
          </Button>
        </ButtonGroup>
        {!random && (
          <Form.Control
            size="sm"
            type="number"
            inputMode="numeric"
            min={0}
            max={SEED_LIMIT - 1}
            aria-label={t('seedLabel')}
            placeholder={t('seedPlaceholder')}
            value={seed}
            onChange={(e) => setPanel({ seed: e.target.value })}
          />
        )}
      </div>
    </div>
  );
}

export function StepsSlider() {
  const t = useT();
  const steps = useStudio((s) => s.panel.steps);
  const unset = steps === '' || steps === '-1';
  const value = unset ? '9' : steps;
  const shown = steps === '0' ? t('stepsAuto') : value;
  return (
    <div className="studio-field">
      <label className="studio-field-label" htmlFor="studio-steps">
        {`${t('stepsLabel')} — ${shown}`}
      </label>
      <Form.Range id="studio-steps" min={0} max={50} step={1} value={value} onChange={(e) => setPanel({ steps: e.target.value })} />
    </div>
  );
}
