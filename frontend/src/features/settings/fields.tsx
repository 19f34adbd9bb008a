// Form fields bound to the configuration form of the page around them.
import type { ReactNode } from 'react';
import { Form } from 'react-bootstrap';
import { type FieldPath, type RegisterOptions, useController, useFormContext, useFormState } from 'react-hook-form';
import { type MessageKey, type MessageValues, useT } from '../../i18n';
import { type ConfigForm, isHttpUrl, numberProblem } from './configForm';

type Field = FieldPath<ConfigForm>;

/** Field messages are message keys; this keeps them checked by the compiler. */
export const key = (k: MessageKey): string => k;

/** Field messages are message keys, so they follow a change of language. */
function useFieldError(name: Field, values?: MessageValues): string | undefined {
  const t = useT();
  // Subscribes this field to its own error, without redrawing the whole page.
  const { errors } = useFormState<ConfigForm>({ name });
  const message = errors[name as keyof ConfigForm]?.message;
  return typeof message === 'string' && message !== '' ? t(message as MessageKey, values) : undefined;
}

interface TextFieldProps {
  name: Field;
  label: string;
  hint?: string;
  placeholder?: string;
  rules?: RegisterOptions<ConfigForm, Field>;
  /** Controls drawn beside the field (a check button). */
  append?: ReactNode;
  type?: 'text' | 'password' | 'number' | 'url';
  inputProps?: Record<string, string | number>;
  /** Values for the placeholders of the field's messages. */
  messageValues?: MessageValues;
}

export function TextField({ name, label, hint, placeholder, rules, append, type = 'text', inputProps, messageValues }: TextFieldProps) {
  const { register } = useFormContext<ConfigForm>();
  const error = useFieldError(name, messageValues);
  const id = `settings-${name}`;
  const secret = type === 'password';
  const control = (
    <Form.Control
      id={id}
      type={type}
      placeholder={placeholder}
      isInvalid={error !== undefined}
      aria-describedby={hint ? `${id}-hint` : undefined}
      autoComplete={secret ? 'new-password' : 'off'}
      spellCheck={false}
      // A stored key shows as the mask; typing replaces it instead of adding to it.
      onFocus={secret ? (e) => e.currentTarget.select() : undefined}
      {...inputProps}
      {...register(name, rules)}
    />
  );
  return (
    <Form.Group className="mb-3">
      <Form.Label htmlFor={id}>{label}</Form.Label>
      {append ? (
        <div className="d-flex gap-2 align-items-start">
          <div className="flex-grow-1 min-w-0">
            {control}
            {error && <div className="invalid-feedback d-block">{error}</div>}
          </div>
          {append}
        </div>
      ) : (
        <>
          {control}
          {error && <Form.Control.Feedback type="invalid">{error}</Form.Control.Feedback>}
        </>
      )}
      {hint && (
        <Form.Text id={`${id}-hint`} className="d-block">
          {hint}
        </Form.Text>
      )}
    </Form.Group>
  );
}

/** Rules of a server address; `required` adds the message for an empty field. */
export function urlRules(required?: MessageKey): RegisterOptions<ConfigForm, Field> {
  return {
    validate: (v) => {
      const s = String(v ?? '').trim();
      if (s === '') return required ?? true;
      return isHttpUrl(s) || key('urlInvalid');
    },
  };
}

export function numberRules(range: { min: number; max: number }): RegisterOptions<ConfigForm, Field> {
  return { validate: (v) => !numberProblem(String(v ?? ''), range) || key('numberOutOfRange') };
}

export function SwitchField({ name, label, hint, disabled }: { name: Field; label: string; hint?: ReactNode; disabled?: boolean }) {
  const { register } = useFormContext<ConfigForm>();
  const id = `settings-${name}`;
  return (
    <Form.Group className="mb-3">
      <Form.Check type="switch" id={id} label={label} disabled={disabled} {...register(name)} />
      {hint && <Form.Text className="d-block">{hint}</Form.Text>}
    </Form.Group>
  );
}

interface ModelSelectProps {
  name: Field;
  label: string;
  models: readonly string[];
  hint?: string;
  size?: 'lg';
}

/** A model out of the page's list; a configured model the list lacks stays choosable. */
export function ModelSelect({ name, label, models, hint, size }: ModelSelectProps) {
  const t = useT();
  // Controlled: the page may set the value before the options that hold it are drawn.
  const { field } = useController<ConfigForm, Field>({ name });
  const value = String(field.value ?? '');
  const options = value && !models.includes(value) ? [value, ...models] : models;
  const id = `settings-${name}`;
  return (
    <Form.Group className="mb-3">
      <Form.Label htmlFor={id}>{label}</Form.Label>
      <Form.Select
        id={id}
        size={size}
        name={field.name}
        ref={field.ref}
        value={value}
        onChange={(e) => field.onChange(e.target.value)}
        onBlur={field.onBlur}
      >
        <option value="">{t('selectModel')}</option>
        {options.map((m) => (
          <option key={m} value={m}>
            {m}
          </option>
        ))}
      </Form.Select>
      {hint && <Form.Text className="d-block">{hint}</Form.Text>}
    </Form.Group>
  );
}
