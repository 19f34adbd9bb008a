import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useNotices } from '../../shell/notices';
import { installBackend, type Handlers } from '../../test/backend';
import { AnalysisDialog } from './AnalysisDialog';

const IMAGE = 'data:image/png;base64,iVBORw0KGgo=';

function renderDialog(handlers: Handlers = {}) {
  const backend = installBackend({ QueueAnalyzeImage: () => 'job-1', ...handlers });
  const onClose = vi.fn();
  render(<AnalysisDialog imageDataUrl={IMAGE} onClose={onClose} />);
  return { backend, onClose };
}

const frame = () => screen.getByTestId('analysis-frame');
const status = () => screen.getByTestId('analysis-status').textContent;
const noticeTexts = () => useNotices.getState().notices.map((n) => `${n.type}: ${n.message}`);

/** A drag with a pointer, in display pixels relative to the image (shown at 400 x 100). */
function drag(from: [number, number], to: [number, number], end: 'pointerUp' | 'pointerLeave' = 'pointerUp') {
  const at = ([x, y]: [number, number]) => ({ clientX: 50 + x, clientY: 20 + y, isPrimary: true, button: 0, pointerId: 1 });
  fireEvent.pointerDown(frame(), at(from));
  fireEvent.pointerMove(frame(), at(to));
  fireEvent[end](frame(), at(to));
}

beforeEach(() => {
  vi.spyOn(HTMLImageElement.prototype, 'getBoundingClientRect').mockReturnValue(DOMRect.fromRect({ x: 50, y: 20, width: 400, height: 100 }));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  useNotices.setState({ notices: [] });
  vi.restoreAllMocks();
});

// Typing through the user-event layer is slow on a busy machine.
describe('choosing a region', { timeout: 15000 }, () => {
  it('starts with the full image', () => {
    renderDialog();
    expect(screen.getByText('Analyze Image Region')).toBeInTheDocument();
    expect(screen.getByText('Drag to select the area you want to analyze. Click once to reset.')).toBeInTheDocument();
    expect(status()).toBe('Full Image Selected');
    expect(screen.getByRole('button', { name: 'Analyze Full Image' })).toBeEnabled();
  });

  it.each<[string, string | null, [number, number], [number, number], 'pointerUp' | 'pointerLeave']>([
    ['a drag', '120x80', [10, 10], [130, 90], 'pointerUp'],
    ['a drag upwards to the left', '120x80', [130, 90], [10, 10], 'pointerUp'],
    ['a drag out of the image, held at its edges', '390x10', [10, 10], [900, -50], 'pointerLeave'],
    ['a 3-pixel drag', null, [10, 10], [13, 13], 'pointerUp'],
    ['a click', null, [10, 10], [10, 10], 'pointerUp'],
  ])('%s selects %s', (_, label, from, to, end) => {
    renderDialog();
    drag(from, to, end);
    if (label) {
      expect(status()).toBe('Region Selected');
      expect(screen.getByTestId('analysis-selection')).toHaveTextContent(label);
      expect(screen.getByRole('button', { name: 'Analyze Region' })).toBeInTheDocument();
    } else {
      expect(status()).toBe('Full Image Selected');
      expect(screen.queryByTestId('analysis-selection')).toBeNull();
    }
  });

  it('clears the selection with a click, and with Escape before Escape closes', async () => {
    const { onClose } = renderDialog();
    drag([10, 10], [130, 90]);
    drag([200, 50], [200, 50]);
    expect(status()).toBe('Full Image Selected');

    drag([10, 10], [130, 90]);
    await userEvent.keyboard('{Escape}');
    expect(status()).toBe('Full Image Selected');
    expect(onClose).not.toHaveBeenCalled();
    await userEvent.keyboard('{Escape}');
    expect(onClose).toHaveBeenCalled();
  });
});

describe('queuing', { timeout: 15000 }, () => {
  it('sends the whole image without its data-URL prefix and closes', async () => {
    const { backend, onClose } = renderDialog();
    await userEvent.click(screen.getByRole('button', { name: 'Analyze Full Image' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(backend.callsOf('QueueAnalyzeImage')).toEqual([['iVBORw0KGgo=', 'full', '']]);
    expect(noticeTexts()).toEqual(['info: Added to queue...']);
  });

  it('keeps the dialog open and explains a refusal', async () => {
    const { onClose } = renderDialog({
      QueueAnalyzeImage: () =>
        Promise.reject('[ERR_VALIDATION] Image analysis is disabled. Enable it under Settings → Server & Models → Image Analysis.'),
    });
    await userEvent.click(screen.getByRole('button', { name: 'Analyze Full Image' }));
    await waitFor(() => expect(noticeTexts()).toHaveLength(1));
    expect(noticeTexts()[0]).toBe(
      'error: Failed to queue job: Validation failed. Image analysis is disabled. Enable it under Settings → Server & Models → Image Analysis.',
    );
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Analyze Full Image' })).toBeEnabled();
  });

  it('extracts a style under a trimmed name, submitted with Enter', async () => {
    const { backend, onClose } = renderDialog();
    await userEvent.click(screen.getByRole('button', { name: 'Extract Style' }));
    expect(screen.getByText('Enter Style Name')).toBeInTheDocument();
    expect(screen.getByText("This will create a new Brand Anchor in the 'generated' group.")).toBeInTheDocument();
    const save = screen.getByRole('button', { name: 'Save & Analyze' });
    expect(save).toBeDisabled();
    const name = screen.getByPlaceholderText('e.g. Neon Cyberpunk');
    expect(name).toHaveFocus();
    await userEvent.type(name, '   ');
    expect(save).toBeDisabled();
    await userEvent.type(name, 'Neon Noir  {Enter}');
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(backend.callsOf('QueueAnalyzeImage')).toEqual([['iVBORw0KGgo=', 'style', 'Neon Noir']]);
  });

  it('closes the name form with Escape and keeps the dialog', async () => {
    const { backend, onClose } = renderDialog();
    await userEvent.click(screen.getByRole('button', { name: 'Extract Style' }));
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByText('Enter Style Name')).toBeNull();
    expect(screen.getByRole('button', { name: 'Extract Style' })).toHaveFocus();
    expect(onClose).not.toHaveBeenCalled();
    expect(backend.calls).toEqual([]);
  });
});
