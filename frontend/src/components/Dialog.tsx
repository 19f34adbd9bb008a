// Every modal dialog of the page. It is named by its title (aria-labelledby is
// required), and its focus trap lets go the moment the dialog is asked to close:
// react-bootstrap would hold the keyboard until the fade-out ends, and the keys a
// person types meanwhile, in the field they went on to, would be lost.
import { Modal, type ModalProps } from 'react-bootstrap';

export type DialogProps = ModalProps & { 'aria-labelledby': string };

function DialogFrame({ show = true, ...rest }: DialogProps) {
  return <Modal show={show} {...rest} enforceFocus={show} />;
}

export const Dialog = Object.assign(DialogFrame, {
  Header: Modal.Header,
  Title: Modal.Title,
  Body: Modal.Body,
  Footer: Modal.Footer,
});
