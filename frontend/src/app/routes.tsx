// The views by route. The Studio is in the entry script; every other view is a
// chunk loaded when its route is first opened.
import { lazy, Suspense, type ReactNode } from 'react';
import { Spinner } from 'react-bootstrap';
import { createHashRouter, useParams } from 'react-router';
import { NotFound } from '../shell/NotFound';
import { ViewError } from '../shell/ViewError';
import { Frame } from './Frame';
import { StudioScreen } from './StudioScreen';

const ComparePage = lazy(() => import('../features/compare').then((m) => ({ default: m.ComparePage })));
const HistoryDebugPage = lazy(() => import('../features/history-debug').then((m) => ({ default: m.HistoryDebugPage })));
const ImageDetailsPage = lazy(() => import('../features/image-details').then((m) => ({ default: m.ImageDetailsPage })));
const OrganizerPage = lazy(() => import('../features/organizer').then((m) => ({ default: m.OrganizerPage })));
const SettingsPage = lazy(() => import('../features/settings').then((m) => ({ default: m.SettingsPage })));

function Loading({ children }: { children: ReactNode }) {
  return (
    <Suspense
      fallback={
        <div className="d-flex justify-content-center p-5">
          <Spinner animation="border" role="status" />
        </div>
      }
    >
      {children}
    </Suspense>
  );
}

/** "/image/" followed by digits; no digits means image 0. */
function ImageRoute() {
  const { id = '' } = useParams();
  if (!/^\d*$/.test(id)) return <NotFound />;
  return (
    <Loading>
      <ImageDetailsPage imageId={id === '' ? 0 : Number(id)} />
    </Loading>
  );
}

/** "/compare/" followed by two image ids. */
function CompareRoute() {
  const { a = '', b = '' } = useParams();
  if (!/^\d+$/.test(a) || !/^\d+$/.test(b)) return <NotFound />;
  return (
    <Loading>
      <ComparePage first={Number(a)} second={Number(b)} />
    </Loading>
  );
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
            { path: '/settings', element: <Loading><SettingsPage /></Loading> },
            { path: '/settings/:page', element: <Loading><SettingsPage /></Loading> },
            { path: '/image/:id?', element: <ImageRoute /> },
            { path: '/compare/:a/:b', element: <CompareRoute /> },
            { path: '/debug/history', element: <Loading><HistoryDebugPage /></Loading> },
            { path: '/organizer', element: <Loading><OrganizerPage /></Loading> },
            { path: '*', element: <NotFound /> },
          ],
        },
      ],
    },
  ]);
}
