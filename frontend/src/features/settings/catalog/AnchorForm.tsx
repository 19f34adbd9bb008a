import { useState } from 'react';
import { Button, Form, Spinner } from 'react-bootstrap';
import { useForm } from 'react-hook-form';
import { OptimizePrompt } from '../../../api/commands.gen';
import type { BrandAnchor } from '../../../api/types';
import { type MessageKey, useT } from '../../../i18n';
import { errorMessage } from '../../../shell/errors';
import { notify } from '../../../shell/notices';

/** Suggestions only: any group text is accepted. */
export const ANCHOR_GROUPS = [
  'General',
  'Cinematic',
  'Photography',
  'Digital Art',
  'Artistic Style',
  'Lighting',
  'Atmosphere',
  'Camera',
  'Illustration',
  '3D Render',
  'Anime/Manga',
  'Vintage',
  'Texture',
  'Concept Art',
  'Abstract',
];

export const ANCHOR_LIMITS = { name: 100, group: 60, prompt: 8000 } as const;

export interface AnchorValues {
  name: string;
  group: string;
  prompt: string;
  is_favorite: boolean;
}

interface Props {
  editing: BrandAnchor | null;
  onSubmit: (values: AnchorValues) => Promise<boolean>;
  onCancel: () => void;
}

const notBlank = (message: MessageKey) => (v: string) => v.trim() !== '' || message;
const atMost = (max: number) => (v: string) => v.length <= max || ('textTooLong' satisfies MessageKey);

/** Adds or edits one brand anchor. */
export function AnchorForm({ editing, onSubmit, onCancel }: Props) {
  const t = useT();
  const form = useForm<AnchorValues>({
    defaultValues: editing
      ? { name: editing.name, group: editing.group || 'General', prompt: editing.prompt, is_favorite: editing.is_favorite }
      : { name: '', group: 'General', prompt: '', is_favorite: false },
  });
  const { register, formState, handleSubmit, getValues, setValue } = form;
  const [optimizing, setOptimizing] = useState(false);
  const [busy, setBusy] = useState(false);

  const optimize = async () => {
    const prompt = getValues('prompt');
    if (prompt.trim() === '') return;
    setOptimizing(true);
    try {
      setValue('prompt', await OptimizePrompt(prompt, ''), { shouldValidate: true });
    } catch (reason) {
      notify(errorMessage(reason), 'error');
    } finally {
      setOptimizing(false);
    }
  };

  const submit = handleSubmit(async (values) => {
    setBusy(true);
    const done = await onSubmit(values).finally(() => setBusy(false));
    if (done) form.reset({ name: '', group: 'General', prompt: '', is_favorite: false });
  });

  const message = (m: unknown, max?: number) =>
    typeof m === 'string' ? t(m as MessageKey, max === undefined ? undefined : { max }) : undefined;
  const nameError = message(formState.errors.name?.message, ANCHOR_LIMITS.name);
  const groupError = message(formState.errors.group?.message, ANCHOR_LIMITS.group);
  const promptError = message(formState.errors.prompt?.message, ANCHOR_LIMITS.prompt);

  return (
    <Form noValidate onSubmit={(e) => void submit(e)} className="card settings-card mb-4">
      <div className="card-body">
        <h2 className="h5 card-title mb-3">{editing ? t('editBrandAnchor') : t('addBrandAnchor')}</h2>
        <Form.Group className="mb-3" controlId="anchor-name">
          <Form.Label>{t('name')}</Form.Label>
          <Form.Control
            autoFocus
            isInvalid={!!nameError}
            {...register('name', { validate: { filled: notBlank('nameRequired'), short: atMost(ANCHOR_LIMITS.name) } })}
          />
          <Form.Control.Feedback type="invalid">{nameError}</Form.Control.Feedback>
        </Form.Group>
        <Form.Group className="mb-3" controlId="anchor-group">
          <Form.Label>{t('groupLabel')}</Form.Label>
          <Form.Control
            list="anchor-group-suggestions"
            placeholder={t('selectGroup')}
            isInvalid={!!groupError}
            {...register('group', { validate: atMost(ANCHOR_LIMITS.group) })}
          />
          <datalist id="anchor-group-suggestions">
            {ANCHOR_GROUPS.map((g) => (
              <option key={g} value={g} />
            ))}
          </datalist>
          <Form.Control.Feedback type="invalid">{groupError}</Form.Control.Feedback>
        </Form.Group>
        <Form.Check className="mb-3" id="anchor-favorite" label={t('favoriteLabel')} {...register('is_favorite')} />
        <Form.Group className="mb-3" controlId="anchor-prompt">
          <div className="d-flex justify-content-between align-items-end mb-2">
            <Form.Label className="mb-0">{t('prompt')}</Form.Label>
            <Button size="sm" variant="outline-primary" onClick={() => void optimize()} disabled={optimizing}>
              {optimizing ? (
                <Spinner size="sm" animation="border" className="me-1" aria-hidden="true" />
              ) : (
                <i className="bi bi-magic me-1" aria-hidden="true" />
              )}
              {t('optimizePrompt')}
            </Button>
          </div>
          <Form.Control
            as="textarea"
            rows={4}
            isInvalid={!!promptError}
            {...register('prompt', { validate: { filled: notBlank('promptRequired'), short: atMost(ANCHOR_LIMITS.prompt) } })}
          />
          <Form.Control.Feedback type="invalid">{promptError}</Form.Control.Feedback>
        </Form.Group>
        <div className="d-flex justify-content-end gap-2">
          <Button variant="secondary" onClick={onCancel}>
            {t('cancel')}
          </Button>
          <Button type="submit" variant="primary" disabled={busy}>
            {editing ? t('update') : t('add')}
          </Button>
        </div>
      </div>
    </Form>
  );
}
