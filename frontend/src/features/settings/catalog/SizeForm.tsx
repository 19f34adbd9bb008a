import { Button, Col, Form, Row } from 'react-bootstrap';
import { useForm } from 'react-hook-form';
import type { ImageSize } from '../../../api/types';
import { type MessageKey, useT } from '../../../i18n';
import { isValidSide, SIZE_MAX, SIZE_MIN, SIZE_STEP } from './sizeRules';

export interface SizeValues {
  name: string;
  width: string;
  height: string;
}

export const SIZE_NAME_LIMIT = 100;

interface Props {
  editing: ImageSize | null;
  onSubmit: (values: { name: string; width: number; height: number }) => Promise<boolean>;
  onCancel: () => void;
}

const side = { validate: (v: string) => isValidSide(v) || ('imageSizeConstraintError' satisfies MessageKey) };

/** Adds or edits one size preset. */
export function SizeForm({ editing, onSubmit, onCancel }: Props) {
  const t = useT();
  const { register, handleSubmit, formState } = useForm<SizeValues>({
    defaultValues: editing
      ? { name: editing.name, width: String(editing.width), height: String(editing.height) }
      : { name: '', width: '1024', height: '1024' },
  });
  const error = (m: unknown) => (typeof m === 'string' ? t(m as MessageKey, { max: SIZE_NAME_LIMIT }) : undefined);
  const submit = handleSubmit((v) => onSubmit({ name: v.name.trim(), width: Number(v.width), height: Number(v.height) }));
  const sideInput = { type: 'number', min: SIZE_MIN, max: SIZE_MAX, step: SIZE_STEP };
  return (
    <Form noValidate onSubmit={(e) => void submit(e)} className="card settings-card mb-4">
      <div className="card-body">
        <h2 className="h5 card-title mb-3">{editing ? t('editSize') : t('addSize')}</h2>
        <Form.Group className="mb-3" controlId="size-name">
          <Form.Label>{t('name')}</Form.Label>
          <Form.Control
            autoFocus
            isInvalid={!!formState.errors.name}
            {...register('name', {
              validate: {
                filled: (v) => v.trim() !== '' || ('nameRequired' satisfies MessageKey),
                short: (v) => v.length <= SIZE_NAME_LIMIT || ('textTooLong' satisfies MessageKey),
              },
            })}
          />
          <Form.Control.Feedback type="invalid">{error(formState.errors.name?.message)}</Form.Control.Feedback>
        </Form.Group>
        <Row>
          <Col sm={6}>
            <Form.Group className="mb-3" controlId="size-width">
              <Form.Label>{t('width')}</Form.Label>
              <Form.Control {...sideInput} isInvalid={!!formState.errors.width} {...register('width', side)} />
              <Form.Control.Feedback type="invalid">{error(formState.errors.width?.message)}</Form.Control.Feedback>
            </Form.Group>
          </Col>
          <Col sm={6}>
            <Form.Group className="mb-3" controlId="size-height">
              <Form.Label>{t('height')}</Form.Label>
              <Form.Control {...sideInput} isInvalid={!!formState.errors.height} {...register('height', side)} />
              <Form.Control.Feedback type="invalid">{error(formState.errors.height?.message)}</Form.Control.Feedback>
            </Form.Group>
          </Col>
        </Row>
        <div className="d-flex justify-content-end gap-2">
          <Button variant="secondary" onClick={onCancel}>
            {t('cancel')}
          </Button>
          <Button type="submit" variant="primary" disabled={formState.isSubmitting}>
            {editing ? t('update') : t('add')}
          </Button>
        </div>
      </div>
    </Form>
  );
}
