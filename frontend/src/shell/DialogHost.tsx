import { type FormEvent, useRef } from 'react';
import { Button, Form } from 'react-bootstrap';
import { Dialog } from '../components/Dialog';
import { useT } from '../i18n';
import { type DialogRequest, useDialogs } from './dialogs';

/** Shows the one open dialog request; closing answers it with nothing. */
export function DialogHost() {
  const t = useT();
  const { request, answer } = useDialogs();
  const text = useRef<HTMLInputElement>(null);
  // Keep drawing the last request while the modal fades out.
  const last = useRef<DialogRequest | null>(null);
  if (request) last.current = request;
  const shown = request ?? last.current;

  const choose = (id: string | null) => answer(id, text.current?.value ?? '');
  const submit = (e: FormEvent) => {
    e.preventDefault();
    choose('ok');
  };

  return (
    <Dialog show={request !== null} onHide={() => choose(null)} centered aria-labelledby="dialog-host-title">
      <Dialog.Header closeButton closeLabel={t('close')}>
        <Dialog.Title id="dialog-host-title">{shown?.title}</Dialog.Title>
      </Dialog.Header>
      <Dialog.Body>
        <p className="dialog-message mb-0">{shown?.message}</p>
        {shown?.input && (
          <Form onSubmit={submit} className="mt-3">
            <Form.Group controlId="dialog-host-input">
              <Form.Label>{shown.input.label}</Form.Label>
              <Form.Control ref={text} type="text" placeholder={shown.input.placeholder} autoFocus />
            </Form.Group>
          </Form>
        )}
      </Dialog.Body>
      <Dialog.Footer>
        {shown?.choices.map((c) => (
          <Button key={c.id} variant={c.variant} onClick={() => choose(c.id)}>
            {c.label}
          </Button>
        ))}
      </Dialog.Footer>
    </Dialog>
  );
}
