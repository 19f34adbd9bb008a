// The editor of one variable's values: chips (or a numbered list for long
// values), a field that takes several values at once, and for some types a
// colour picker or ready-made presets.
import { type KeyboardEvent, useRef, useState } from 'react';
import { Badge, Button, Form, InputGroup, OverlayTrigger, Tooltip } from 'react-bootstrap';
import type { DetectedVariable } from '../../api/types';
import { useT } from '../../i18n';
import { CHIP_MAX_LENGTH, presetsFor, shorten, showsAsList, splitValues, typeNote } from './batchRules';
import { colorValue, swatchColor } from './colorNames';

interface Props {
  variable: DetectedVariable;
  /** The dialog's first field takes the keyboard as soon as it is drawn, so keys typed while the dialog fades in land in it. */
  autoFocus?: boolean;
  values: readonly string[];
  /** Changes the list as it is in the store at that moment (two edits in one event both count). */
  onChange: (update: (current: readonly string[]) => string[]) => void;
}

export function VariableEditor({ variable, values, onChange, autoFocus = false }: Props) {
  const t = useT();
  const [text, setText] = useState('');
  // The colour input always holds some colour; only one the user picked is added.
  const picked = useRef<string | null>(null);
  const isColor = variable.type === 'color';
  const presets = presetsFor(variable.type);
  const note = typeNote(variable);
  const fieldId = `batch-value-${variable.name}`;

  const append = (added: readonly string[]) => {
    if (added.length > 0) onChange((current) => [...current, ...added]);
  };
  const addTyped = () => {
    append(splitValues(text));
    setText('');
  };
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
    e.preventDefault();
    addTyped();
  };
  const addPicked = () => {
    const value = picked.current && colorValue(picked.current);
    picked.current = null;
    if (value) append([value]);
  };
  const remove = (index: number) => onChange((current) => current.filter((_, i) => i !== index));

  return (
    <section className="batch-editor" aria-labelledby={`${fieldId}-title`}>
      <h3 className="batch-editor-title" id={`${fieldId}-title`}>
        <span className="batch-editor-name">{variable.name}</span>{' '}
        {note && <span className="text-body-secondary">({note})</span>}
        {note && ' '}
        <span className="text-body-secondary">· {values.length}</span>
      </h3>

      <div className="batch-values" data-testid={`batch-values-${variable.name}`}>
        {values.length === 0 ? (
          <span className="text-body-secondary fst-italic">{t('noValuesAdded')}</span>
        ) : showsAsList(values) ? (
          <ol className="batch-value-list">
            {values.map((value, i) => (
              <li key={`${i}:${value}`}>
                <span className="batch-value-index">{i + 1}.</span>
                <span className="batch-value-text">{value}</span>
                <RemoveButton label={`${t('remove')}: ${shorten(value, CHIP_MAX_LENGTH)}`} onClick={() => remove(i)} />
              </li>
            ))}
          </ol>
        ) : (
          <ul className="batch-chips">
            {values.map((value, i) => (
              <li key={`${i}:${value}`}>
                <Badge bg="primary" className="batch-chip">
                  {isColor && <span className="batch-swatch" style={{ backgroundColor: swatchColor(value) }} aria-hidden />}
                  <span className="batch-value-text">{value}</span>
                  <RemoveButton label={`${t('remove')}: ${shorten(value, CHIP_MAX_LENGTH)}`} onClick={() => remove(i)} />
                </Badge>
              </li>
            ))}
          </ul>
        )}
      </div>

      <InputGroup size="sm">
        <Form.Control
          id={fieldId}
          autoFocus={autoFocus}
          value={text}
          placeholder={t('addValuePlaceholder')}
          aria-label={`${variable.name}: ${t('addValuePlaceholder')}`}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={onKeyDown}
          onBlur={addTyped}
        />
        {isColor && (
          <OverlayTrigger placement="top" overlay={<Tooltip>{t('selectColor')}</Tooltip>}>
            <Form.Control
              type="color"
              className="batch-color"
              aria-label={t('selectColor')}
              onChange={(e) => {
                picked.current = e.target.value;
              }}
              onBlur={addPicked}
            />
          </OverlayTrigger>
        )}
        <Button variant="outline-secondary" onClick={addTyped}>
          {t('add')}
        </Button>
      </InputGroup>

      {presets.length > 0 && (
        <div className="batch-presets" role="group" aria-label={`${variable.name}: ${t('presets')}`}>
          <span className="batch-presets-label">{t('presets')}</span>
          {presets.map((preset) => (
            <Button key={preset} size="sm" variant="outline-secondary" onClick={() => append([preset])}>
              {preset}
            </Button>
          ))}
        </div>
      )}
    </section>
  );
}

function RemoveButton({ label, onClick }: { label: string; onClick: () => void }) {
  return (
    <button type="button" className="batch-remove" aria-label={label} title={label} onClick={onClick}>
      <i className="bi bi-x" aria-hidden />
    </button>
  );
}
