// The small form of "Extract Style": the name of the brand anchor to create.
import { type FormEvent, useState } from 'react';
import { Button, Form } from 'react-bootstrap';
import { useT } from '../../i18n';

interface Props {
  busy: boolean;
  onSubmit: (name: string) => void;
  onCancel: () => void;
}

export function StyleNameForm({ busy, onSubmit, onCancel }: Props) {
  const t = useT();
  const [name, setName] = useState('');
  const trimmed = name.trim();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (trimmed !== '' && !busy) onSubmit(trimmed);
  };
  return (
    <Form className="analysis-style-form" onSubmit={submit} aria-labelledby="analysis-style-title">
      <h3 className="analysis-style-title" id="analysis-style-title">
        {t('enterStyleName')}
      </h3>
      <Form.Label htmlFor="analysis-style-name" className="text-body-secondary small">
        {t('styleNameHint')}
      </Form.Label>
      <Form.Control
        id="analysis-style-name"
        value={name}
        placeholder={t('styleNamePlaceholder')}
        autoFocus
        onChange={(e) => setName(e.target.value)}
      />
      <div className="d-flex justify-content-end gap-2 mt-2">
        <Button variant="secondary" size="sm" onClick={onCancel}>
          {t('cancel')}
        </Button>
        <Button type="submit" size="sm" disabled={trimmed === '' || busy}>
          {t('saveAndAnalyze')}
        </Button>
      </div>
    </Form>
  );
}
