import { createHashRouter, useParams } from 'react-router';
import { HistoryDebugPage } from '../features/history-debug/HistoryDebugPage';
import { ImageDetailsPage } from '../features/image-details/ImageDetailsPage';
import { OrganizerPage } from '../features/organizer/OrganizerPage';
import { SETTINGS_PAGES, SettingsPage } from '../features/settings/SettingsPage';
import { Frame } from './Frame';
import { NotFound } from './NotFound';
import { StudioScreen } from './StudioScreen';
import { ViewError } from './ViewError';

function SettingsRoute() {
  const { page = '' } = useParams();
  return SETTINGS_PAGES.includes(page) ? <SettingsPage /> : <NotFound />;
}

/** "/image/" followed by digits; no digits means image 0. */
function ImageRoute() {
  const { id = '' } = useParams();
  if (!/^\d*$/.test(id)) return <NotFound />;
  return <ImageDetailsPage imageId={id === '' ? 0 : Number(id)} />;
}

export function createRouter() {
  return createHashRouter([
    {
      element: <Frame />,
      errorElement: <ViewError />,
      children: [
        {
          // A view that fails shows the error inside the frame.
          errorElement: <ViewError />,
          children: [
            { path: '/', element: <StudioScreen /> },
            { path: '/settings', element: <SettingsPage /> },
            { path: '/settings/:page', element: <SettingsRoute /> },
            { path: '/image/:id?', element: <ImageRoute /> },
            { path: '/debug/history', element: <HistoryDebugPage /> },
            { path: '/organizer', element: <OrganizerPage /> },
            { path: '*', element: <NotFound /> },
          ],
        },
      ],
    },
  ]);
}
