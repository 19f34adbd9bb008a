// The optional negative prompt under the prompt: folded away behind a disclosure
// button until asked for, and shown open by itself when it holds text (a restored
// entry that has one). Only some servers take it, which the hint says.
import { useState } from 'react';
import { Form } from 'react-bootstrap';
import { currentLocale, useT } from '../../i18n';
import { setPanel, useStudio } from './studioStore';

const FIELD_ID = 'studio-negative-prompt';

export function NegativePrompt() {
  const t = useT();
  const text = useStudio((s) => s.panel.negativePrompt);
  // null: follow the text (open when there is some); else the user's own choice.
  const [chosen, setChosen] = useState<boolean | null>(null);
  const open = chosen ?? text !== '';
  return (
    <div className="studio-negative">
      <button
        type="button"
        className="studio-negative-toggle"
        aria-expanded={open}
        aria-controls={`${FIELD_ID}-area`}
        onClick={() => setChosen(!open)}
      >
        <i className={`bi ${open ? 'bi-chevron-down' : 'bi-chevron-right'} me-1`} aria-hidden="true" />
        {t('negativePrompt')}
        {!open && text !== '' && <i className="bi bi-dot" aria-hidden="true" />}
      </button>
      <div id={`${FIELD_ID}-area`} hidden={!open}>
        <Form.Control
          as="textarea"
          id={FIELD_ID}
          rows={2}
          aria-label={t('negativePrompt')}
          aria-describedby={`${FIELD_ID}-hint`}
          placeholder={t('negativePromptPlaceholder')}
          spellCheck={false}
          lang={currentLocale()}
          value={text}
          onChange={(e) => setPanel({ negativePrompt: e.target.value })}
        />
        <Form.Text id={`${FIELD_ID}-hint`} className="d-block">
          {t('negativePromptHint')}
        </Form.Text>
      </div>
    </div>
  );
}
