// Renders a view as the page does: with a fresh data cache, a router at the
// given route and the shared dialog host.
import { QueryClientProvider } from '@tanstack/react-query';
import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { MemoryRouter, Route, Routes, useLocation } from 'react-router';
import { createQueryClient } from '../app/queryClient';
import { DialogHost } from '../shell/DialogHost';

/** `ui` is shown at `route`; every other route shows its path, so a test can see where a view went. */
export function renderView(ui: ReactElement, route = '/view') {
  return render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter initialEntries={[route]}>
        <Routes>
          <Route path={route} element={ui} />
          <Route path="*" element={<RoutePath />} />
        </Routes>
      </MemoryRouter>
      <DialogHost />
    </QueryClientProvider>,
  );
}

function RoutePath() {
  return <p data-testid="route">{useLocation().pathname}</p>;
}
