import { act, render, screen, waitFor } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { Dialog } from './Dialog';

function Confirm() {
  const [open, setOpen] = useState(true);
  return (
    <Dialog show={open} onHide={() => setOpen(false)} aria-labelledby="confirm-title">
      <Dialog.Header>
        <Dialog.Title id="confirm-title">Delete Image</Dialog.Title>
      </Dialog.Header>
      <Dialog.Footer>
        <button type="button" onClick={() => setOpen(false)}>
          Delete
        </button>
      </Dialog.Footer>
    </Dialog>
  );
}

describe('Dialog', () => {
  it('leaves the page when closed, even while a transition inside it ends', async () => {
    render(<Confirm />);
    const button = await screen.findByRole('button', { name: 'Delete' });
    // What waits on a transition inside the dialog still hears its end.
    const heard = vi.fn();
    button.parentElement?.addEventListener('transitionend', heard);
    act(() => button.click());
    // The button's focus ring fades as the dialog closes: its transitionend bubbles.
    act(() => {
      button.dispatchEvent(new Event('transitionend', { bubbles: true }));
    });
    expect(heard).toHaveBeenCalledTimes(1);
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
  });
});
