// Every modal dialog of the page. It is named by its title (aria-labelledby is
// required), and its focus trap lets go the moment the dialog is asked to close:
// react-bootstrap would hold the keyboard until the fade-out ends, and the keys a
// person types meanwhile, in the field they went on to, would be lost.
//
// A dialog's fade ends on the `transitionend` of its own element, with a timer as
// the fallback in case none comes. But the fallback is called off by any
// `transitionend` that bubbles up from inside (a button's focus ring fading as the
// focus leaves it), and the dialog's own then sometimes never comes: the closed
// dialog stayed in the page, invisible, over everything, taking the clicks meant
// for the page. So the ends of transitions inside go no further than the dialog's
// box: whatever waits on them there still hears them.
import { Modal, type ModalProps } from 'react-bootstrap';

export type DialogProps = ModalProps & { 'aria-labelledby': string };

function stopHere(e: Event): void {
  e.stopPropagation();
}

function DialogFrame({ show = true, onEnter, ...rest }: DialogProps) {
  return (
    <Modal
      show={show}
      {...rest}
      enforceFocus={show}
      onEnter={(node: HTMLElement, isAppearing: boolean) => {
        // `node` is the dialog's element, its first child the box around the content.
        // The same listener each time: adding it again changes nothing.
        node.firstElementChild?.addEventListener('transitionend', stopHere);
        onEnter?.(node, isAppearing);
      }}
    />
  );
}

export const Dialog = Object.assign(DialogFrame, {
  Header: Modal.Header,
  Title: Modal.Title,
  Body: Modal.Body,
  Footer: Modal.Footer,
});
