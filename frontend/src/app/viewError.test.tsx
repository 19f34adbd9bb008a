import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { App } from './App';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { installBackend } from '../test/backend';
import { aConfig } from '../test/records';
import { installEventSource } from '../test/eventSource';

// One view that fails while rendering, with markup in its message.
vi.mock('../features/organizer/OrganizerPage', () => ({
  OrganizerPage: () => {
    throw new Error('<img src=x onerror="window.hacked=1"> broke');
  },
}));

// React reports the failure once more as a recoverable error on the window; here it is
// expected, so it is taken rather than left to fail the run.
const expectedFailure = (e: ErrorEvent) => {
  if (String(e.error?.message ?? e.message).includes('broke')) e.preventDefault();
};

beforeEach(() => {
  window.addEventListener('error', expectedFailure);
  installEventSource();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  localStorage.setItem('hasAcceptedDisclaimer', 'true');
});

afterEach(() => window.removeEventListener('error', expectedFailure));

it('a failing view shows its error as text, and the way home still works', async () => {
  window.location.hash = '#/organizer';
  installBackend({ GetVersion: () => '0.16.5', GetConfig: () => aConfig() });
  const { container } = render(<App />);
  expect(await screen.findByRole('heading', { name: 'Something went wrong in this view.' })).toBeInTheDocument();
  expect(screen.getByText('<img src=x onerror="window.hacked=1"> broke')).toBeInTheDocument();
  expect(container.querySelector('main img, [role=alert] img')).toBeNull();
  await userEvent.click(screen.getByRole('button', { name: 'Go Home' }));
  expect(await screen.findByRole('button', { name: 'About Brishka' }, { timeout: 10_000 })).toBeInTheDocument();
  expect(screen.queryByRole('heading', { name: 'Something went wrong in this view.' })).toBeNull();
}, 20_000);
